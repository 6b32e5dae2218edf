#include "app/register_windows.h"

#include "app/file_association.h"
#include "app/product.h"
#include "base/text.h"

namespace app {
namespace {

// A key that is closed when it goes out of scope, if it was opened: keys declared in the order
// they are opened close in the reverse order.
class OpenKey {
 public:
  explicit OpenKey(platform::Registry& registry) : registry_(registry) {}
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (open_) registry_.closeKey(key_);
  }

  base::Status create(std::string_view subKey) {
    auto key = registry_.createKey(subKey);
    if (!key) return key.error();
    key_ = *key;
    open_ = true;
    return {};
  }
  // A value that holds `data` already is left as it is; `changed` notes one that did not.
  base::Status set(std::string_view name, std::string_view data, bool& changed) {
    if (registry_.readString(key_, name) == data) return {};
    changed = true;
    return registry_.setString(key_, name, data);
  }

 private:
  platform::Registry& registry_;
  platform::Registry::Key key_ = 0;
  bool open_ = false;
};

base::Status writeValues(platform::Registry& registry, std::string_view exePath, bool& changed) {
  OpenKey appKey(registry), cmdKey(registry), typesKey(registry);
  if (auto s = appKey.create(appKeyPath); !s.ok()) return s;
  if (auto s = appKey.set("FriendlyAppName", productName, changed); !s.ok()) return s;
  if (auto s = cmdKey.create(base::cat(appKeyPath, "\\shell\\open\\command")); !s.ok()) return s;
  if (auto s = cmdKey.set("", openCommand(exePath), changed); !s.ok()) return s;
  if (auto s = typesKey.create(base::cat(appKeyPath, "\\SupportedTypes")); !s.ok()) return s;
  if (auto s = typesKey.set(".pdf", "", changed); !s.ok()) return s;
  return typesKey.set(".md", "", changed);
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
