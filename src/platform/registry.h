// The current user's registry hive (HKEY_CURRENT_USER), as far as the file association needs it.
// Abstract so that the registration can be tested with a recording fake; the real one is
// win/registry_win.cc, and only the Windows build has it. A call that can fail says why
// (base::Status, base::Result); a value read back is optional, its absence needing no reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace platform {

class Registry;

// An open key, closed through the Registry that opened it when the key is destroyed; moving it
// hands the closing on. Keys destroyed in the reverse order of their opening close in that order.
class RegistryKey {
 public:
  // The key as its Registry knows it: meaningful only to that Registry.
  using Handle = std::uintptr_t;

  RegistryKey() = default;
  // Takes `handle`, opened by `registry`, which must outlive the key.
  RegistryKey(Registry& registry, Handle handle) : registry_(&registry), handle_(handle) {}
  RegistryKey(RegistryKey&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), handle_(other.handle_) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
      reset();
      registry_ = std::exchange(other.registry_, nullptr);
      handle_ = other.handle_;
    }
    return *this;
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { reset(); }

  explicit operator bool() const { return registry_ != nullptr; }
  Handle handle() const { return handle_; }
  // Closes the key now, if it is open.
  inline void reset();

 private:
  Registry* registry_ = nullptr;  // null: no key
  Handle handle_ = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Creates the key at `subKey` (backslash-separated, under HKEY_CURRENT_USER) and every missing
  // key above it, or opens it when it exists, for reading and setting values.
  virtual base::Result<RegistryKey> createKey(std::string_view subKey) = 0;
  // Sets the string (REG_SZ) value `name` of `key` to `data`; the empty name is the key's
  // default value.
  virtual base::Status setString(const RegistryKey& key, std::string_view name,
                                 std::string_view data) = 0;
  // The string (REG_SZ) value `name` of `key`; nothing when there is no such value, when it is of
  // another type, or when it cannot be read.
  virtual std::optional<std::string> readString(const RegistryKey& key, std::string_view name) = 0;
  // Tells the shell that file associations changed, so that it picks them up without a restart.
  virtual void announceAssociationChange() = 0;

 private:
  friend class RegistryKey;
  // Called by the key alone, once. A failure to close is not reported: nothing could be done
  // about it.
  virtual void closeKey(RegistryKey::Handle handle) = 0;
};

void RegistryKey::reset() {
  if (Registry* registry = std::exchange(registry_, nullptr)) registry->closeKey(handle_);
}

std::unique_ptr<Registry> makeRegistry();

}  // namespace platform
