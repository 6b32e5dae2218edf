#include "app/register_windows.h"

#include "app/file_association.h"
#include "app/product.h"
#include "base/text.h"

namespace app {
namespace {

// Sets a value of `key`. A value that holds `data` already is left as it is; `changed` notes one
// that did not.
base::Status setValue(platform::Registry& registry, const platform::RegistryKey& key,
                      std::string_view name, std::string_view data, bool& changed) {
  if (registry.readString(key, name) == data) return {};
  changed = true;
  return registry.setString(key, name, data);
}

// The keys close as they go out of scope: the last opened first.
base::Status writeValues(platform::Registry& registry, std::string_view exePath, bool& changed) {
  auto appKey = registry.createKey(appKeyPath);
  if (!appKey) return appKey.error();
  if (auto s = setValue(registry, *appKey, "FriendlyAppName", productName, changed); !s.ok()) {
    return s;
  }
  auto cmdKey = registry.createKey(base::cat(appKeyPath, "\\shell\\open\\command"));
  if (!cmdKey) return cmdKey.error();
  if (auto s = setValue(registry, *cmdKey, "", openCommand(exePath), changed); !s.ok()) return s;
  auto typesKey = registry.createKey(base::cat(appKeyPath, "\\SupportedTypes"));
  if (!typesKey) return typesKey.error();
  if (auto s = setValue(registry, *typesKey, ".pdf", "", changed); !s.ok()) return s;
  return setValue(registry, *typesKey, ".md", "", changed);
}

}  // namespace

std::string openCommand(std::string_view exePath) {
  return base::cat('"', exePath, "\" \"%1\"");
}

void registerFileAssociation(platform::Registry& registry,
                             const base::Result<std::string>& exePath) {
  if (!exePath) return logRegistrationFailed(exePath.error());
  bool changed = false;
  if (auto status = writeValues(registry, *exePath, changed); !status.ok()) {
    return logRegistrationFailed(status.error());
  }
  logRegistered();
  // The shell rereads every association it holds when told, so it is told only of a change,
  // not on every start.
  if (changed) registry.announceAssociationChange();
}

}  // namespace app
