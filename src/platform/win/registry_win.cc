// The file association's registry access: keys under HKEY_CURRENT_USER and REG_SZ values.
#include <windows.h>

#include <shlobj.h>

#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

// The Reg* functions return their error code instead of setting the thread's last error.
// https://learn.microsoft.com/windows/win32/api/winreg/nf-winreg-regcreatekeyexw
base::Error registryError(LSTATUS status) {
  return win::systemError(static_cast<DWORD>(status));
}

// A NUL inside a name or a text would silently cut it short in the registry.
base::Result<std::wstring> wideText(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return win::systemError(ERROR_INVALID_PARAMETER);
  return win::toWide(utf8);
}

HKEY handle(const RegistryKey& key) {
  return reinterpret_cast<HKEY>(key.handle());
}

class WinRegistry final : public Registry {
 public:
  base::Result<RegistryKey> createKey(std::string_view subKey) override {
    auto path = wideText(subKey);
    if (!path) return path.error();
    HKEY key = nullptr;
    // Whether the key existed already (the last argument) does not matter here.
    const LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return registryError(status);
    return RegistryKey(*this, reinterpret_cast<RegistryKey::Handle>(key));
  }

  base::Status setString(const RegistryKey& key, std::string_view name,
                         std::string_view data) override {
    auto wideName = wideText(name);
    if (!wideName) return wideName.error();
    auto wideData = wideText(data);
    if (!wideData) return wideData.error();
    // REG_SZ data is UTF-16LE with its terminating zero, and the size counts that zero.
    // https://learn.microsoft.com/windows/win32/api/winreg/nf-winreg-regsetvalueexw
    const auto size = static_cast<DWORD>((wideData->size() + 1) * sizeof(wchar_t));
    const LSTATUS status = ::RegSetValueExW(handle(key), wideName->c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(wideData->c_str()), size);
    if (status != ERROR_SUCCESS) return registryError(status);
    return {};
  }

  std::optional<std::string> readString(const RegistryKey& key, std::string_view name) override {
    auto wideName = wideText(name);
    if (!wideName) return std::nullopt;
    // RRF_RT_REG_SZ refuses other types; the data comes back with its terminating zero, which
    // the size counts. The value may change between the two calls: then it is asked for again.
    // https://learn.microsoft.com/windows/win32/api/winreg/nf-winreg-reggetvaluew
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD size = 0;
      LSTATUS status = ::RegGetValueW(handle(key), nullptr, wideName->c_str(), RRF_RT_REG_SZ,
                                      nullptr, nullptr, &size);
      if (status != ERROR_SUCCESS) return std::nullopt;
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      status = ::RegGetValueW(handle(key), nullptr, wideName->c_str(), RRF_RT_REG_SZ, nullptr,
                              data.data(), &size);
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) return std::nullopt;
      data.resize(size / sizeof(wchar_t));
      while (!data.empty() && data.back() == L'\0') data.pop_back();
      return win::toUtf8(data);
    }
    return std::nullopt;
  }

  // https://learn.microsoft.com/windows/win32/api/shlobj_core/nf-shlobj_core-shchangenotify
  void announceAssociationChange() override {
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  }

 private:
  void closeKey(RegistryKey::Handle key) override { ::RegCloseKey(reinterpret_cast<HKEY>(key)); }
};

}  // namespace

std::unique_ptr<Registry> makeRegistry() {
  return std::make_unique<WinRegistry>();
}

}  // namespace platform
