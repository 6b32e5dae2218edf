// The current user's registry hive (HKEY_CURRENT_USER), as far as the file association needs it.
// Abstract so that the registration can be tested with a recording fake; the real one is
// win/registry_win.cc, and only the Windows build has it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

class Registry {
 public:
  // An open key, meaningful only to the Registry that opened it.
  using Key = std::uintptr_t;

  virtual ~Registry() = default;

  // Creates the key at `subKey` (backslash-separated, under HKEY_CURRENT_USER) and every missing
  // key above it, or opens it when it exists, for reading and setting values. Close it with
  // closeKey.
  virtual base::Result<Key> createKey(std::string_view subKey) = 0;
  // Sets the string (REG_SZ) value `name` of `key` to `data`; the empty name is the key's
  // default value.
  virtual base::Status setString(Key key, std::string_view name, std::string_view data) = 0;
  // The string (REG_SZ) value `name` of `key`; nothing when there is no such value, when it is of
  // another type, or when it cannot be read.
  virtual std::optional<std::string> readString(Key key, std::string_view name) = 0;
  // A failure to close is not reported: nothing could be done about it.
  virtual void closeKey(Key key) = 0;
  // Tells the shell that file associations changed, so that it picks them up without a restart.
  virtual void announceAssociationChange() = 0;
};

std::unique_ptr<Registry> makeRegistry();

}  // namespace platform
