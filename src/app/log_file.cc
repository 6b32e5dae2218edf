#include "app/log_file.h"

#include "base/text.h"

namespace app {

base::Result<std::unique_ptr<LogFile>> LogFile::open(std::string path, std::int64_t limit) {
  auto file = platform::AppendFile::open(path);
  if (!file) return file.error();
  auto size = (*file)->size();
  if (!size) return size.error();
  return std::unique_ptr<LogFile>(new LogFile(std::move(path), limit, std::move(*file), *size));
}

base::Status LogFile::write(std::string_view line) {
  base::Status written = file_->write(line);
  sizeGuess_ += static_cast<std::int64_t>(line.size());
  if (sizeGuess_ >= limit_) rotateIfFull();
  return written;
}

// Another process may have moved the file aside already: then the name holds its new file, which
// must not be moved over the full one, and this process only follows it there. A failure leaves
// the lines going where they went.
void LogFile::rotateIfFull() {
  const auto size = file_->size();
  if (!size) return;
  sizeGuess_ = *size;
  if (*size < limit_) return;
  if (file_->isAt(path_)) {
    // Every thread that logs waits for this: a full log need not reach the disk before the
    // next line goes to a new one.
    const auto old = base::cat(path_, logFileOldSuffix);
    if (!platform::replaceFile(path_, old, platform::Rename::InCache).ok()) return;
  }
  auto next = platform::AppendFile::open(path_);
  if (!next) return;
  auto nextSize = (*next)->size();
  file_ = std::move(*next);
  sizeGuess_ = nextSize ? *nextSize : 0;
}

}  // namespace app
