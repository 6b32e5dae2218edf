// The resources compiled into the Windows executable, read back the way Explorer and Task
// Manager read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "platform/win/win32.h"

namespace app {
namespace {

// These checks read the built program's file as data and never run it. One test copies the version
// block into a buffer and queries single strings and the fixed header from it; the other maps the
// image and looks up the icon group and the manifest. Both take the file from the path given here,
// so the executable must be built before they run.
std::wstring companionPath() {
  return platform::win::widePath(COMPANION_BINARY).value();
}

// The query names one string table, so a value stored only under another table comes back as "?",
// which matches no expected text. For strings the length counts wide characters with the closing
// null: "Quenlark Companion" reports 19 and 18 are kept.
std::string versionString(const std::string& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = L"\\StringFileInfo\\040904B0\\" + std::wstring(name);
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return "?";
  return platform::win::toUtf8(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
}

TEST(ResourcesWin, VersionBlockNamesTheProgramAndItsVersion) {
  const std::wstring exe = companionPath();
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  EXPECT_EQ(versionString(block, L"FileDescription"), "Quenlark Companion");
  EXPECT_EQ(versionString(block, L"ProductName"), "Quenlark Companion");
  EXPECT_EQ(versionString(block, L"OriginalFilename"), "Quenlark-Companion.exe");
  EXPECT_EQ(versionString(block, L"FileVersion"), settings::companionVersion);
  EXPECT_EQ(versionString(block, L"ProductVersion"), settings::companionVersion);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // `fixed` points into `block` and owns nothing, so the buffer has to outlive its use.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each 32-bit field packs two numbers: a high word of 1 and a low word of 2 in the MS field,
  // with a high word of 3 in the LS field, give "1.2.3". The fourth number is not compared.
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + '.' +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + '.' +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  // The dash ends the number: "1.2.3-" does not match "1.2.30-x", and a version without a suffix
  // fails.
  EXPECT_TRUE(settings::companionVersion.starts_with(numeric + '-')) << numeric;
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(ResourcesWin, IconAndManifestAreThere) {
  HMODULE image =
      LoadLibraryExW(companionPath().c_str(), nullptr,
                     LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14))  // RT_GROUP_ICON
            ,
            nullptr);
  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))  // RT_MANIFEST
      ;
  ASSERT_NE(manifest, nullptr);
  const auto* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
  // Resource data has no closing null, so its length must come from SizeofResource.
  const std::string_view xml(text, SizeofResource(image, manifest));
  for (std::string_view wanted : {R"(level="asInvoker")", "PerMonitorV2", "<longPathAware",
                                  "Microsoft.Windows.Common-Controls"}) {
    EXPECT_NE(xml.find(wanted), std::string_view::npos) << wanted;
  }
  // `xml` looks straight into the mapped image, so the image is released only after the last
  // search.
  FreeLibrary(image);
}

}  // namespace
}  // namespace app
