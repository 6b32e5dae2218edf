#include "app/register_desktop.h"

#include "app/file_association.h"
#include "app/product.h"
#include "base/ico.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/readable_file.h"

namespace app {
namespace {

// True when `path` is a regular file holding exactly `data`.
bool holds(const std::string& path, std::string_view data) {
  auto file = platform::ReadableFile::open(path);
  const auto size = static_cast<std::int64_t>(data.size());
  if (!file || !(*file)->isRegular() || (*file)->size() != size) return false;
  std::string held(data.size(), '\0');
  for (std::int64_t got = 0; got < size;) {
    const auto n = (*file)->readAt(got, held.data() + got, size - got);
    if (!n || *n <= 0) return false;
    got += *n;
  }
  return held == data;
}

// Writes `data` to `dir`/`name`, making `dir` first when it is missing. A file that already holds
// `data` is left alone, so a start does not write and flush the same entry and icons again.
base::Status writeInto(std::string_view dir, std::string_view name, std::string_view data) {
  if (auto s = platform::createDirectories(dir); !s.ok()) {
    return base::Error::wrap(base::cat("cannot create ", base::quote(dir), ": "), s.error());
  }
  const std::string path = platform::joinPath(dir, name);
  if (holds(path, data)) return {};
  if (auto s = platform::writeFileAtomically(path, data); !s.ok()) {
    return base::Error::wrap(base::cat("cannot write ", base::quote(path), ": "), s.error());
  }
  return {};
}

// Each PNG image of the icon goes into the hicolor folder of its size; the theme's folders are
// named <width>x<height>.
base::Status installIcons(std::string_view dataDir, std::string_view ico) {
  const auto images = base::icoImages(ico);
  if (!images) return base::Error("the program's icon is not an ICO container");
  const std::string theme = platform::joinPath(platform::joinPath(dataDir, "icons"), "hicolor");
  for (const auto& image : *images) {
    if (!image.isPng()) continue;
    const std::string size = platform::joinPath(theme, base::cat(image.width, 'x', image.height));
    if (auto s =
            writeInto(platform::joinPath(size, "apps"), base::cat(iconName, ".png"), image.data);
        !s.ok()) {
      return s;
    }
  }
  return {};
}

// Two layers of escaping, applied by a reader in this order: the string value's own (\\, \n, \t,
// \r), then the Exec key's quoting, where ", `, $ and \ take a backslash. So a literal backslash
// is written as four, a dollar sign as \\$. A literal percent sign is %%.
std::string_view execEscape(char32_t c) {
  switch (c) {
    case '"':
      return "\\\\\"";
    case '`':
      return "\\\\`";
    case '$':
      return "\\\\$";
    case '\\':
      return "\\\\\\\\";
    case '%':
      return "%%";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

}  // namespace

base::Result<std::string> quoteExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (std::string_view rest = arg; !rest.empty();) {
    char32_t c = 0;
    const std::size_t n = base::decodeUtf8(rest, c);
    if (n == 0) {
      return base::Error(
          base::cat(base::quote(arg), " is not UTF-8 text, which a desktop entry needs"));
    }
    if (const std::string_view escape = execEscape(c); !escape.empty()) {
      out += escape;
    } else if (c < 0x20 || c == 0x7f) {
      return base::Error(base::cat(
          base::quote(arg), " holds a control character, which a desktop entry cannot carry"));
    } else {
      out += rest.substr(0, n);
    }
    rest.remove_prefix(n);
  }
  return out + '"';
}

base::Result<std::string> desktopEntry(std::string_view exePath) {
  auto exe = quoteExecArgument(exePath);
  if (!exe) return exe.error();
  return base::cat("[Desktop Entry]\nType=Application\nName=", productName, "\nExec=", *exe,
                   " %F\nMimeType=application/pdf;text/markdown;\nNoDisplay=true\nIcon=", iconName,
                   "\n");
}

base::Status writeDesktopFiles(std::string_view dataDir, std::string_view exePath,
                               std::string_view ico) {
  const auto entry = desktopEntry(exePath);
  if (!entry) return entry.error();
  // The icon first: the entry names it.
  if (auto s = installIcons(dataDir, ico); !s.ok()) return s;
  return writeInto(platform::joinPath(dataDir, "applications"), desktopEntryName, *entry);
}

void registerDesktopEntry(const base::Result<std::string>& dataDir,
                          const base::Result<std::string>& exePath, std::string_view ico) {
  if (!exePath) return logRegistrationFailed(exePath.error());
  if (!dataDir) return logRegistrationFailed(dataDir.error());
  if (auto s = writeDesktopFiles(*dataDir, *exePath, ico); !s.ok()) {
    return logRegistrationFailed(s.error());
  }
  logRegistered();
}

}  // namespace app
