#include "service/tail_route.h"

#include <memory>
#include <optional>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/readable_file.h"
#include "service/error_reply.h"
#include "service/file_route.h"
#include "service/json_text.h"
#include "service/tail_watch.h"

namespace service {
namespace {

// One stream: its snapshot, then the append events its file's watch hands it, each sent as
// shared text where the watch has it and read from the file where it has not.
class TailStream final : public BodyStream {
 public:
  // A stream that follows the file from its snapshot on.
  TailStream(std::shared_ptr<TailWatch> watch, std::unique_ptr<platform::ReadableFile> file,
             std::int64_t size, std::string firstChunk)
      : watch_(std::move(watch)), headOnly_(false), snapshotEnd_(size) {
    TailJob whole;
    whole.to = size;
    beginEvent("snapshot", std::move(whole));
    file_ = std::move(file);
    pending_ = std::move(firstChunk);
  }
  // The stream of a HEAD request: it lives and stops like any other, and its watch keeps
  // touching the activity watch, but its body would never be sent, so it reads nothing.
  explicit TailStream(std::shared_ptr<TailWatch> watch)
      : watch_(std::move(watch)), headOnly_(true) {}

  ~TailStream() override {
    if (member_) watch_->leave(*member_);
  }

  void start(StreamHooks hooks) override { member_ = watch_->join(snapshotEnd_, headOnly_, hooks); }

  Pull pull(std::string& out) override {
    if (headOnly_) return Pull::Wait;
    if (!active_) {
      TailJob job;
      switch (watch_->next(*member_, reached_, job)) {
        case TailWatch::Next::Wait:
          return Pull::Wait;
        case TailWatch::Next::Slow:
          return Pull::End;
        case TailWatch::Next::Job:
          beginEvent("append", std::move(job));
      }
    }
    if (shared_ && sharedNext_ < shared_->text.size()) {
      out += *shared_->text[sharedNext_++];
      if (sharedNext_ == shared_->text.size() && shared_->complete) endEvent(shared_->readEnd);
      return Pull::More;
    }
    readOn(out);
    return Pull::More;  // the next pull finds the next event, or waits
  }

  void stopped() override {
    base::logLine(base::cat("tail stopped for file[", watch_->index(), "] ",
                            base::quoteForLog(watch_->entry().name)));
  }

 private:
  void beginEvent(std::string_view name, TailJob job) {
    active_ = true;
    shared_ = std::move(job.shared);
    sharedNext_ = 0;
    offset_ = shared_ ? shared_->readEnd : job.from;
    to_ = job.to;
    header_ = shared_ ? std::string() : base::cat("event: ", name, "\ndata: \"");
    encoder_ = shared_ ? shared_->encoder : JsonStringEncoder();
  }

  // The part of the event this stream reads itself, one bounded chunk per call.
  void readOn(std::string& out) {
    if (!file_) {
      auto file = platform::ReadableFile::open(watch_->entry().path);
      if (!file || !(*file)->isRegular()) {
        // Nothing of the event was sent yet: it is skipped, as a tick whose open fails.
        if (!header_.empty()) return skipEvent();
        return finishEvent(out);
      }
      file_ = std::move(*file);
    }
    if (pending_.empty() && offset_ < to_) {
      pending_.resize(static_cast<std::size_t>(std::min(to_ - offset_, kTailReadChunk)));
      const std::int64_t n =
          file_->readAt(offset_, pending_.data(), static_cast<std::int64_t>(pending_.size()));
      pending_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n <= 0) to_ = offset_;  // the file is shorter than it was, or unreadable: end the event
    }
    offset_ += static_cast<std::int64_t>(pending_.size());
    out += header_;
    header_.clear();
    encoder_.feed(out, pending_);
    pending_.clear();
    if (offset_ >= to_) finishEvent(out);
  }

  void finishEvent(std::string& out) {
    encoder_.finish(out);
    out += "\"\n\n";
    endEvent(offset_);
  }

  void skipEvent() {
    header_.clear();
    endEvent(offset_);
  }

  void endEvent(std::int64_t reached) {
    reached_ = reached;
    active_ = false;
    shared_.reset();
    file_.reset();                 // never held open between events
    std::string().swap(pending_);  // nor a read buffer
    encoder_ = JsonStringEncoder();
  }

  const std::shared_ptr<TailWatch> watch_;
  const bool headOnly_;
  const std::int64_t snapshotEnd_ = 0;
  std::optional<TailWatch::MemberRef> member_;
  std::int64_t reached_ = 0;  // where the last event really ended
  // The event being sent: the watch's shared text and how much of it went out, then the file,
  // where the next read starts and where the event ends.
  bool active_ = false;
  std::shared_ptr<const SharedAppend> shared_;
  std::size_t sharedNext_ = 0;
  std::unique_ptr<platform::ReadableFile> file_;
  std::int64_t offset_ = 0;
  std::int64_t to_ = 0;
  std::string header_;
  std::string pending_;  // read but not yet encoded
  JsonStringEncoder encoder_;
};

}  // namespace

Handler handleTail(catalogue::FileStore& store, catalogue::idleWatch& idle,
                   std::chrono::nanoseconds poll, std::shared_ptr<DescriptorBudget> budget) {
  auto watches = std::make_shared<TailWatches>(idle, poll);
  return [&store, &idle, watches, budget](Response& response, const Request& request) {
    idle.touch();
    // Entries are only ever appended: an index below the count stays valid.
    const auto index = parseIndex(request, store.count());
    if (!index) return errorReply(response, 400, index.error().message());
    const auto found = store.at(*index);
    if (!found) return errorReply(response, 400, found.error().message());
    const catalogue::FileEntry& entry = *found;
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
        response.stream = std::make_shared<TailStream>(watches->watch(*index, entry));
        return;
      }
      std::string first;
      const std::int64_t want = std::min((*file)->size(), kTailReadChunk);
      first.resize(static_cast<std::size_t>(want));
      const std::int64_t n = (*file)->readAt(0, first.data(), want);
      if (n >= 0) {
        first.resize(static_cast<std::size_t>(n));
        // A short first read means the file shrank since its size was taken: it ends there.
        const std::int64_t size = n < want ? n : (*file)->size();
        response.stream = std::make_shared<TailStream>(watches->watch(*index, entry),
                                                       std::move(*file), size, std::move(first));
        return;
      }
    }
    errorReply(response, 500, "cannot read file");
  };
}

}  // namespace service
