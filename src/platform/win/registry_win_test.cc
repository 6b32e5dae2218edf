// The real registry, under a throwaway key of the current user's hive: what the registration
// writes, read back byte for byte, and the errors it reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/register_windows.h"
#include "log_capture.h"
#include "platform/registry.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

// Forwards to the real registry, every key under `root`.
class RootedRegistry final : public Registry {
 public:
  RootedRegistry(Registry& real, std::string root) : real_(real), root_(std::move(root)) {}
  base::Result<Key> createKey(std::string_view subKey) override {
    return real_.createKey(root_ + "\\" + std::string(subKey));
  }
  base::Status setString(Key key, std::string_view name, std::string_view data) override {
    return real_.setString(key, name, data);
  }
  std::optional<std::string> readString(Key key, std::string_view name) override {
    return real_.readString(key, name);
  }
  void closeKey(Key key) override { real_.closeKey(key); }
  void announceAssociationChange() override { real_.announceAssociationChange(); }

 private:
  Registry& real_;
  std::string root_;
};

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const Value&) const = default;
};

// REG_SZ data as the system stores it: UTF-16LE and its terminating zero.
Value sz(std::u16string_view text) {
  Value v{REG_SZ, {}};
  for (char16_t c : text) {
    v.data.push_back(static_cast<BYTE>(c & 0xff));
    v.data.push_back(static_cast<BYTE>(c >> 8));
  }
  v.data.insert(v.data.end(), {0, 0});
  return v;
}

class RegistryWin : public ::testing::Test {
 protected:
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, win::toWide(root_).c_str()); }

  Value read(const std::string& key, const std::string& name) {
    HKEY k = nullptr;
    Value v;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, win::toWide(root_ + "\\" + key).c_str(), 0,
                        KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) {
      return v;
    }
    const std::wstring wideName = win::toWide(name);
    DWORD size = 0;
    if (::RegQueryValueExW(k, wideName.c_str(), nullptr, &v.type, nullptr, &size) ==
        ERROR_SUCCESS) {
      v.data.resize(size);
      ::RegQueryValueExW(k, wideName.c_str(), nullptr, &v.type, v.data.data(), &size);
      v.data.resize(size);
    }
    ::RegCloseKey(k);
    return v;
  }

  const std::string root_ = "Software\\Quenlark-Test-" + std::to_string(::GetCurrentProcessId());
};

TEST_F(RegistryWin, TheRegistrationsValuesReadBackByteForByte) {
  testing_support::LogCapture log;
  const auto real = makeRegistry();
  RootedRegistry registry(*real, root_);
  // "C:\Users\Åsa Lind\Quenlark\Quenlark-Companion.exe"
  const std::string exe = "C:\\Users\\\xc3\x85sa Lind\\Quenlark\\Quenlark-Companion.exe";
  for (int run = 0; run < 2; ++run) {  // the second run opens the keys the first made
    app::registerFileAssociation(registry, exe);
    const std::string app(app::appKeyPath);
    EXPECT_EQ(read(app, "FriendlyAppName"), sz(u"Quenlark Companion"));
    EXPECT_EQ(read(app + "\\shell\\open\\command", ""),
              sz(u"\"C:\\Users\\\u00c5sa Lind\\Quenlark\\Quenlark-Companion.exe\" \"%1\""));
    const Value empty{REG_SZ, {0, 0}};
    EXPECT_EQ(read(app + "\\SupportedTypes", ".pdf"), empty);
    EXPECT_EQ(read(app + "\\SupportedTypes", ".md"), empty);
  }
  EXPECT_EQ(log.count("registered as an available PDF/Markdown opener"), 2);
}

// What setString wrote reads back as it was; a value that is missing or of another type reads
// as none.
TEST_F(RegistryWin, StringsReadBackAndOtherValuesReadAsNone) {
  const auto registry = makeRegistry();
  auto key = registry->createKey(root_);
  ASSERT_TRUE(key.ok()) << key.error().message();
  const std::string text = "\"C:\\\xc3\x85sa\\x.exe\" \"%1\"";
  ASSERT_TRUE(registry->setString(*key, "text", text).ok());
  ASSERT_TRUE(registry->setString(*key, "", "").ok());
  const DWORD number = 7;
  ASSERT_EQ(::RegSetValueExW(reinterpret_cast<HKEY>(*key), L"number", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  EXPECT_EQ(registry->readString(*key, "text"), text);
  EXPECT_EQ(registry->readString(*key, ""), "");
  EXPECT_EQ(registry->readString(*key, "number"), std::nullopt);
  EXPECT_EQ(registry->readString(*key, "missing"), std::nullopt);
  registry->closeKey(*key);
}

// The Reg* functions return their error instead of setting the thread's last error: the message
// is the returned code's, whatever the last error says.
TEST_F(RegistryWin, FailuresCarryTheReturnedCodesMessage) {
  const auto registry = makeRegistry();
  auto made = registry->createKey(root_);
  ASSERT_TRUE(made.ok()) << made.error().message();
  registry->closeKey(*made);
  HKEY readOnly = nullptr;
  ASSERT_EQ(
      ::RegOpenKeyExW(HKEY_CURRENT_USER, win::toWide(root_).c_str(), 0, KEY_QUERY_VALUE, &readOnly),
      ERROR_SUCCESS);
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  const auto status = registry->setString(reinterpret_cast<Registry::Key>(readOnly), "x", "y");
  ::RegCloseKey(readOnly);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code().value(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(status.error().message(), win::systemMessage(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace platform
