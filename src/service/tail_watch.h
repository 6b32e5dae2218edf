// The one poll of a catalogued file that every tail stream on it shares: one timer, one status
// read per tick, and the appended bytes read and encoded once for the streams that need them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/file_entry.h"
#include "catalogue/idle.h"
#include "service/http_message.h"
#include "service/json_text.h"

namespace service {

// Files are read and encoded this much at a time, so a stream holds at most a few hundred KiB
// whatever the file's size; the bytes sent are those of encoding the whole at once.
inline constexpr std::int64_t kTailReadChunk = 64 * 1024;
// What the watch reads of one tick's growth on behalf of every stream. A stream reads whatever
// lies beyond itself, so the watch's memory stays bounded however much the file grew.
inline constexpr std::int64_t kTailShareLimit = 4 * kTailReadChunk;
// Encoded event text a stream may hold unwritten. A page that keeps up takes an append within a
// tick; one whose client stopped reading would otherwise pin every shared event until it goes.
// 1 MiB is two seconds of a log growing at 256 KiB per tick, the most the watch reads at once.
inline constexpr std::size_t kTailUnsentLimit = 1024 * 1024;

// The opening of one tick's append event, encoded once and shared by every stream whose event
// starts at the same offset (the encoder's state depends only on where the event starts).
struct SharedAppend {
  std::int64_t from = 0;
  std::int64_t readEnd = 0;  // the watch read the file up to here
  bool complete = false;     // `text` is the whole event, its end included
  std::vector<std::shared_ptr<const std::string>> text;  // "event: append\ndata: \"..." in pieces
  std::size_t textBytes = 0;
  JsonStringEncoder encoder;  // its state at readEnd, for a stream that reads on from there
};

// One "append" event for one stream: the file's bytes [from, to). With `shared`, the bytes up to
// shared->readEnd come encoded from the watch.
struct TailJob {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::shared_ptr<const SharedAppend> shared;
};

class TailWatches;

class TailWatch {
 public:
  // A stream's place in the watch.
  struct Member {
    std::int64_t end = 0;  // where the events handed to it so far end: its next event starts here
    bool headOnly = false;
    bool waiting = false;  // it found nothing to send and waits to be woken
    bool slow = false;     // closed: its client did not keep up
    std::deque<TailJob> queue;
    std::int64_t takenTo = 0;   // where the event it is sending ends
    std::size_t takenText = 0;  // shared text of that event, unsent until it asks for the next
    std::size_t unsent = 0;     // shared text held for it: queued, plus the event it is sending
    std::function<void()> wake;
    std::function<void()> close;
  };
  using MemberRef = std::list<Member>::iterator;
  enum class Next { Job, Wait, Slow };

  TailWatch(std::shared_ptr<TailWatches> owner, std::int64_t index, catalogue::FileEntry entry);
  ~TailWatch();  // the registry forgets it

  // A stream whose snapshot ends at `end` joins; a head-only one is given nothing. The first to
  // join starts the ticks with its hooks.
  MemberRef join(std::int64_t end, bool headOnly, const StreamHooks& hooks);
  void leave(MemberRef member);
  // Hands the member its next event. `reached` is where its last event really ended (a file that
  // shrank meanwhile ends one early). Wait: the member is woken when one comes.
  Next next(MemberRef member, std::int64_t reached, TailJob& job);

  std::int64_t index() const { return index_; }
  const catalogue::FileEntry& entry() const { return entry_; }

 private:
  void tick();
  void scheduleTick();  // under mu_
  std::optional<std::int64_t> commonStart(std::int64_t size);
  std::shared_ptr<const SharedAppend> readShared(std::int64_t from, std::int64_t size) const;
  void deliver(std::int64_t size, const std::shared_ptr<const SharedAppend>& shared);
  void give(Member& m, TailJob job);

  const std::shared_ptr<TailWatches> owner_;
  const std::int64_t index_;
  const catalogue::FileEntry entry_;
  std::mutex mu_;
  std::list<Member> members_;
  std::size_t readers_ = 0;  // members that are not head-only
  std::function<void(std::chrono::steady_clock::time_point, std::function<void()>)> runAt_;
  std::chrono::steady_clock::time_point due_;
  std::weak_ptr<TailWatch> self_;
  friend class TailWatches;
};

// Every file's watch, made by the first stream on the file and gone with the last.
class TailWatches : public std::enable_shared_from_this<TailWatches> {
 public:
  TailWatches(catalogue::idleWatch& idle, std::chrono::nanoseconds poll)
      : idle_(idle), poll_(poll) {}
  std::shared_ptr<TailWatch> watch(std::int64_t index, const catalogue::FileEntry& entry);
  // Watches alive now.
  std::size_t count();

 private:
  friend class TailWatch;
  void forget(std::int64_t index);

  catalogue::idleWatch& idle_;
  const std::chrono::nanoseconds poll_;
  std::mutex mu_;
  std::map<std::int64_t, std::weak_ptr<TailWatch>> watches_;
};

}  // namespace service
