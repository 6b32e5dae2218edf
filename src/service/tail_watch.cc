#include "service/tail_watch.h"

#include <unordered_map>
#include <utility>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/readable_file.h"

namespace service {
namespace {

constexpr std::chrono::milliseconds kTickGrid{20};
using SteadyClock = std::chrono::steady_clock;

// Where a member's next event starts once the file is `size` long: a file found shorter than
// what was delivered is followed from its start again.
std::int64_t startFor(const TailWatch::Member& m, std::int64_t size) {
  return size < m.end ? 0 : m.end;
}

bool reads(const TailWatch::Member& m) {
  return !m.headOnly && !m.slow;
}

}  // namespace

TailWatch::TailWatch(std::shared_ptr<TailWatches> owner, std::int64_t index,
                     catalogue::FileEntry entry)
    : owner_(std::move(owner)), index_(index), entry_(std::move(entry)) {}

TailWatch::~TailWatch() {
  owner_->forget(index_);
}

TailWatch::MemberRef TailWatch::join(std::int64_t end, bool headOnly, const StreamHooks& hooks) {
  std::lock_guard lock(mu_);
  Member& m = members_.emplace_back();
  m.end = end;
  m.headOnly = headOnly;
  m.takenTo = end;
  m.wake = hooks.wake;
  m.close = hooks.end;
  if (!headOnly) ++readers_;
  if (!runAt_) {
    runAt_ = hooks.runAt;
    scheduleTick();
  }
  return std::prev(members_.end());
}

void TailWatch::leave(MemberRef member) {
  std::lock_guard lock(mu_);
  if (!member->headOnly) --readers_;
  members_.erase(member);
}

TailWatch::Next TailWatch::next(MemberRef member, std::int64_t reached, TailJob& job) {
  std::lock_guard lock(mu_);
  Member& m = *member;
  m.unsent -= std::exchange(m.takenText, 0);
  // An event cut short (the file shrank while it was read) delivered less than was planned.
  if (m.queue.empty() && m.end == m.takenTo && reached < m.end) m.end = reached;
  if (m.slow) return Next::Slow;
  if (m.queue.empty()) {
    m.waiting = true;
    return Next::Wait;
  }
  job = std::move(m.queue.front());
  m.queue.pop_front();
  m.takenTo = job.to;
  m.takenText = job.shared ? job.shared->textBytes : 0;
  return Next::Job;
}

// Ticks are put on a shared grid, a little late rather than early, so that the watches of
// several files wake the service together. A tick that fell due while one was running comes at
// once, but only one.
void TailWatch::scheduleTick() {
  const auto now = SteadyClock::now();
  const auto poll = owner_->poll_;
  due_ = due_ == SteadyClock::time_point() ? now + poll : std::max(due_ + poll, now);
  const auto late = due_.time_since_epoch() % kTickGrid;
  const auto at = late.count() == 0 ? due_ : due_ + (kTickGrid - late);
  runAt_(at, [weak = self_] {
    if (const auto self = weak.lock()) self->tick();
  });
}

void TailWatch::tick() {
  owner_->idle_.touch();  // once per tick, however many streams are open
  std::optional<std::int64_t> from;
  std::int64_t size = 0;
  if (std::unique_lock lock(mu_); readers_ > 0) {
    lock.unlock();
    const auto status = platform::statPath(entry_.path);
    if (status && status->isRegular) {
      size = status->size;
      lock.lock();
      from = commonStart(size);
      lock.unlock();
      // The read happens outside the lock: streams keep taking their events meanwhile.
      const auto shared = from ? readShared(*from, size) : nullptr;
      lock.lock();
      deliver(size, shared);
    }
  }
  std::lock_guard lock(mu_);
  scheduleTick();
}

// The offset most streams that need bytes start from: the one event worth reading once.
std::optional<std::int64_t> TailWatch::commonStart(std::int64_t size) {
  std::unordered_map<std::int64_t, std::size_t> starts;
  std::optional<std::int64_t> best;
  std::size_t bestCount = 0;
  for (const Member& m : members_) {
    if (!reads(m) || size <= startFor(m, size)) continue;
    const std::size_t n = ++starts[startFor(m, size)];
    if (n > bestCount) {
      bestCount = n;
      best = startFor(m, size);
    }
  }
  return best;
}

std::shared_ptr<const SharedAppend> TailWatch::readShared(std::int64_t from,
                                                          std::int64_t size) const {
  auto file = platform::ReadableFile::open(entry_.path);
  if (!file || !(*file)->isRegular()) return nullptr;  // each stream tries for itself
  auto shared = std::make_shared<SharedAppend>();
  shared->from = from;
  std::string text = "event: append\ndata: \"";
  std::string chunk;
  std::int64_t offset = from;
  const std::int64_t stop = std::min(size, from + kTailShareLimit);
  bool cut = false;  // the file ended before `size`
  while (offset < stop) {
    chunk.resize(static_cast<std::size_t>(std::min(stop - offset, kTailReadChunk)));
    const std::int64_t n =
        (*file)->readAt(offset, chunk.data(), static_cast<std::int64_t>(chunk.size()));
    if (n <= 0) {
      cut = true;
      break;
    }
    chunk.resize(static_cast<std::size_t>(n));
    shared->encoder.feed(text, chunk);
    offset += n;
    if (offset < stop)
      shared->text.push_back(
          std::make_shared<const std::string>(std::exchange(text, std::string())));
  }
  shared->readEnd = offset;
  shared->complete = cut || offset == size;
  if (shared->complete) {
    shared->encoder.finish(text);
    text += "\"\n\n";
  }
  if (!text.empty()) shared->text.push_back(std::make_shared<const std::string>(std::move(text)));
  for (const auto& piece : shared->text) shared->textBytes += piece->size();
  return shared;
}

void TailWatch::deliver(std::int64_t size, const std::shared_ptr<const SharedAppend>& shared) {
  for (Member& m : members_) {
    if (!reads(m)) continue;
    m.end = startFor(m, size);
    if (size <= m.end) continue;
    TailJob job;
    job.from = m.end;
    job.to = size;
    if (shared && shared->from == m.end) {
      job.shared = shared;
      if (shared->complete) job.to = shared->readEnd;
    }
    give(m, std::move(job));
  }
}

void TailWatch::give(Member& m, TailJob job) {
  m.end = job.to;
  auto& q = m.queue;
  if (!job.shared && !q.empty() && !q.back().shared && q.back().to == job.from) {
    q.back().to = job.to;  // a stream that reads for itself and lags catches up in one event
  } else {
    m.unsent += job.shared ? job.shared->textBytes : 0;
    q.push_back(std::move(job));
  }
  if (m.unsent > kTailUnsentLimit) {
    base::logLine(base::cat("tail closed for file[", index_, "] ", base::quoteForLog(entry_.name),
                            ": the client reads too slowly"));
    m.slow = true;
    q.clear();
    m.unsent = m.takenText;
    if (m.close) m.close();
    return;
  }
  if (std::exchange(m.waiting, false) && m.wake) m.wake();
}

std::shared_ptr<TailWatch> TailWatches::watch(std::int64_t index,
                                              const catalogue::FileEntry& entry) {
  std::lock_guard lock(mu_);
  auto& slot = watches_[index];
  if (auto found = slot.lock()) return found;
  auto made = std::make_shared<TailWatch>(shared_from_this(), index, entry);
  made->self_ = made;
  slot = made;
  return made;
}

std::size_t TailWatches::count() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [index, watch] : watches_) n += !watch.expired();
  return n;
}

// A new watch may already stand in the slot (made after the last stream of this one left).
void TailWatches::forget(std::int64_t index) {
  std::lock_guard lock(mu_);
  const auto it = watches_.find(index);
  if (it != watches_.end() && it->second.expired()) watches_.erase(it);
}

}  // namespace service
