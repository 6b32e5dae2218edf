#include "service/tail_route.h"

#include <memory>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/readable_file.h"
#include "service/error_reply.h"
#include "service/file_route.h"
#include "service/json_text.h"

namespace service {
namespace {

// Files are read and encoded this much at a time, so a stream holds at most a few hundred KiB
// whatever the file's size; the bytes sent are those of encoding the whole at once.
constexpr std::int64_t kReadChunk = 64 * 1024;
constexpr std::chrono::milliseconds kTickGrid{20};

using SteadyClock = std::chrono::steady_clock;

class TailStream final : public BodyStream {
 public:
  // A stream that follows the file from its snapshot on.
  TailStream(catalogue::idleWatch& idle, std::chrono::nanoseconds poll, std::int64_t index,
             catalogue::fileEntry entry, std::unique_ptr<platform::ReadableFile> file,
             std::int64_t size, std::string firstChunk)
      : idle_(idle), poll_(poll), index_(index), entry_(std::move(entry)), headOnly_(false) {
    beginEvent("snapshot", std::move(file), 0, size);
    pending_ = std::move(firstChunk);
  }
  // The stream of a HEAD request: it lives, ticks and stops like any other, but its body would
  // never be sent, so it reads nothing.
  TailStream(catalogue::idleWatch& idle, std::chrono::nanoseconds poll, std::int64_t index,
             catalogue::fileEntry entry)
      : idle_(idle), poll_(poll), index_(index), entry_(std::move(entry)), headOnly_(true) {}

  bool pull(std::string& out) override {
    if (!file_) return false;
    if (pending_.empty() && left_ > 0) {
      pending_.resize(static_cast<std::size_t>(std::min(left_, kReadChunk)));
      const std::int64_t n =
          file_->readAt(offset_, pending_.data(), static_cast<std::int64_t>(pending_.size()));
      pending_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) left_ = 0;  // the file is shorter than it was, or unreadable: end the event
    }
    offset_ += static_cast<std::int64_t>(pending_.size());
    left_ -= static_cast<std::int64_t>(pending_.size());
    lastSize_ += static_cast<std::int64_t>(pending_.size());
    out += header_;
    header_.clear();
    encoder_.feed(out, pending_);
    pending_.clear();
    if (left_ > 0) return true;
    encoder_.finish(out);
    out += "\"\n\n";
    file_.reset();                 // never held open between polls
    std::string().swap(pending_);  // nor a read buffer
    return false;
  }

  SteadyClock::time_point nextTick() override {
    // A tick that fell due while a poll was running comes at once, but only one.
    const auto now = SteadyClock::now();
    due_ = due_ == SteadyClock::time_point() ? now + poll_ : std::max(due_ + poll_, now);
    // Ticks are put on a shared grid, a little late rather than early, so that many open
    // streams wake the service together instead of each at its own moment.
    const auto sinceEpoch = due_.time_since_epoch();
    const auto late = sinceEpoch % kTickGrid;
    return late.count() == 0 ? due_ : due_ + (kTickGrid - late);
  }

  void tick() override {
    idle_.touch();
    if (headOnly_) return;
    const auto status = platform::statPath(entry_.path);
    if (!status || !status->isRegular) return;
    if (status->size < lastSize_) lastSize_ = 0;
    if (status->size <= lastSize_) return;
    auto file = platform::ReadableFile::open(entry_.path);
    if (!file || !(*file)->isRegular()) return;
    beginEvent("append", std::move(*file), lastSize_, status->size - lastSize_);
  }

  void stopped() override {
    base::logLine(
        base::cat("tail stopped for file[", index_, "] ", base::quoteForLog(entry_.name)));
  }

 private:
  void beginEvent(std::string_view name, std::unique_ptr<platform::ReadableFile> file,
                  std::int64_t from, std::int64_t length) {
    file_ = std::move(file);
    offset_ = from;
    left_ = length;
    header_ = base::cat("event: ", name, "\ndata: \"");
    encoder_ = JsonStringEncoder();
  }

  catalogue::idleWatch& idle_;
  const std::chrono::nanoseconds poll_;
  const std::int64_t index_;
  const catalogue::fileEntry entry_;
  const bool headOnly_;
  std::int64_t lastSize_ = 0;  // bytes delivered: where the next read starts
  SteadyClock::time_point due_;
  // The event being sent: its file, where the next read starts and how much is still to read.
  std::unique_ptr<platform::ReadableFile> file_;
  std::int64_t offset_ = 0;
  std::int64_t left_ = 0;
  std::string header_;
  std::string pending_;  // read but not yet encoded
  JsonStringEncoder encoder_;
};

}  // namespace

Handler handleTail(catalogue::fileStore& store, catalogue::idleWatch& idle,
                   std::chrono::nanoseconds poll, std::shared_ptr<DescriptorBudget> budget) {
  return [&store, &idle, poll, budget](Response& response, const Request& request) {
    idle.touch();
    // Entries are only ever appended: an index below the count stays valid.
    const auto index = parseIndex(request, store.count());
    if (!index) return errorReply(response, 400, index.error().message());
    const auto found = store.at(*index);
    if (!found) return errorReply(response, 400, found.error().message());
    const catalogue::fileEntry& entry = *found;
    if (std::string line; budget && !budget->admitStream(line)) {
      if (!line.empty()) base::logLine(line);
      response.headers.set("Retry-After", base::cat(tailRetryAfterSeconds));
      return errorReply(response, 503, "too many open connections, try again shortly");
    }
    base::logLine(base::cat("tail started for file[", *index, "] ", base::quoteForLog(entry.name),
                            " by Origin ", base::quoteForLog(request.headers.get("Origin"))));
    response.headers.set("Content-Type", "text/event-stream");
    response.headers.set("Cache-Control", "no-cache");
    response.headers.set("Connection", "keep-alive");

    // The first chunk is read here, so that a file that cannot be read is still answered 500.
    auto file = platform::ReadableFile::open(entry.path);
    if (file && (*file)->isRegular()) {
      if (request.method == "HEAD") {
        response.stream = std::make_shared<TailStream>(idle, poll, *index, entry);
        return;
      }
      std::string first;
      const std::int64_t want = std::min((*file)->size(), kReadChunk);
      first.resize(static_cast<std::size_t>(want));
      const std::int64_t n = (*file)->readAt(0, first.data(), want);
      if (n >= 0) {
        first.resize(static_cast<std::size_t>(n));
        // A short first read means the file shrank since its size was taken: it ends there.
        const std::int64_t size = n < want ? n : (*file)->size();
        response.stream = std::make_shared<TailStream>(idle, poll, *index, entry, std::move(*file),
                                                       size, std::move(first));
        return;
      }
    }
    errorReply(response, 500, "cannot read file");
  };
}

}  // namespace service
