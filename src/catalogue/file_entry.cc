#include "catalogue/file_entry.h"

#include "base/path.h"
#include "base/quote.h"
#include "base/text.h"
#include "catalogue/content_type.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace catalogue {

base::Result<FileEntry> loadFileEntry(std::string_view path) {
  // The system would read the name only up to a NUL, while the entry would keep all of it: a
  // name and type that are not those of the file served.
  if (path.find('\0') != std::string_view::npos)
    return base::Error(base::cat("invalid path ", base::quote(path), ": it holds a NUL character"));
  auto absolute = platform::absolutePath(path);
  if (!absolute)
    return base::Error::wrap(base::cat("resolving ", base::quote(path), ": "), absolute.error());
  auto status = platform::statPath(*absolute);
  if (!status) {
    return base::Error::wrap(base::cat("cannot read ", base::quote(*absolute), ": "),
                             status.error());
  }
  if (status->isDirectory) {
    return base::Error(base::quote(*absolute) +
                       " is a directory, PLIX only serves individual files");
  }
  if (!status->isRegular) {
    return base::Error(base::quote(*absolute) +
                       " is not a regular file, PLIX only serves individual files");
  }
  FileEntry entry;
  entry.name = platform::lastElement(*absolute);
  entry.size = status->size;
  entry.contentType = detectContentType(*absolute);
  entry.path = std::move(*absolute);
  return entry;
}

}  // namespace catalogue
