/*
 * Looks content types up in a table copied from HKEY_CLASSES_ROOT on the first call; later calls
 * read only that table, so registry changes made afterwards go unseen while the process runs.
 */
#include <windows.h>

#include <cwchar>
#include <iterator>
#include <unordered_map>

#include "base/path.h"
#include "platform/content_types.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using win::toUtf8;

std::string readStringValue(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  DWORD bytes = 0;
  if (::RegGetValueW(root, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  // The size is in bytes and counts the terminator: "text/plain" gives 22, so 12 characters are
  // allocated. If the value outgrows this before the second read, that read fails and the result
  // is empty.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(root, subkey, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return toUtf8(value);
}

// Every extension key of HKEY_CLASSES_ROOT with its "Content Type" value, keys lower-cased the
// way callers lower-case the extensions they look up.
std::unordered_map<std::string, std::string> loadRegisteredTypes() {
  std::unordered_map<std::string, std::string> types;
  wchar_t name[256];  // registry key names are at most 255 characters
  for (DWORD i = 0;; ++i) {
    // Reset each round, as the call overwrites the buffer's capacity with the name's length,
    // terminator excluded.
    DWORD length = static_cast<DWORD>(std::size(name));
    const LONG rc =
        ::RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    if (length == 0 || name[0] != L'.') continue;
    std::string type = readStringValue(HKEY_CLASSES_ROOT, name, L"Content Type");
    if (type.empty()) continue;
    types.emplace(base::lowerExtension(toUtf8({name, length})), std::move(type));
  }
  return types;
}

}  // namespace

std::string systemContentType(std::string_view extension) {
  // Initialised once even when threads race here, and never deleted, so lookups during process
  // exit still find it.
  static const auto* types =
      new std::unordered_map<std::string, std::string>(loadRegisteredTypes());
  const auto it = types->find(std::string(extension));
  return it == types->end() ? std::string() : it->second;
}

}  // namespace platform
