#include "service/tail_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "log_capture.h"
#include "temp_dir.h"

namespace {

using service::TailJob;
using service::TailWatch;
using testing_support::LogCapture;
using testing_support::TempDir;

// Hooks whose timer is run by hand: tick() runs the task the watch armed last.
struct ManualHooks {
  std::function<void()> armed;
  int wakes = 0;
  int closes = 0;
  service::StreamHooks hooks() {
    return {.wake = [this] { ++wakes; },
            .end = [this] { ++closes; },
            .runAt = [this](auto, std::function<void()> task) { armed = std::move(task); }};
  }
  void tick() { std::exchange(armed, nullptr)(); }
};

class TailWatchTest : public ::testing::Test {
 protected:
  void grow(std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  }
  catalogue::FileEntry entry() const {
    catalogue::FileEntry e;
    e.path = path;
    e.name = "w.log";
    return e;
  }
  std::shared_ptr<TailWatch> watch() { return watches->watch(0, entry()); }
  // A job as if the stream had just sent one that ended at `to`.
  static TailJob endingAt(std::int64_t to) {
    TailJob job;
    job.to = to;
    return job;
  }
  TailWatch::Next next(TailWatch& w, TailWatch::MemberRef m, TailJob& job) {
    return w.next(m, job.to, job);
  }

  TempDir dir;
  const std::string path = dir.write("w.log", "0123");
  catalogue::idleWatch idle;
  ManualHooks timer;
  const std::shared_ptr<service::TailWatches> watches =
      std::make_shared<service::TailWatches>(idle, std::chrono::milliseconds(1));
};

// Streams aligned on one offset get the very same text, read once; a stream that joined after
// growth, and one reset by a truncation the others had not reached, read for themselves.
TEST_F(TailWatchTest, OneReadFannedOutToAlignedStreams) {
  const auto w = watch();
  ManualHooks other;
  const auto a = w->join(4, false, timer.hooks());
  const auto b = w->join(4, false, other.hooks());
  grow("45");
  const auto late = w->join(6, false, other.hooks());  // its snapshot had the growth
  TailJob ja = endingAt(4), jb = endingAt(4), jl = endingAt(6);
  timer.tick();
  ASSERT_EQ(next(*w, a, ja), TailWatch::Next::Job);
  ASSERT_EQ(next(*w, b, jb), TailWatch::Next::Job);
  EXPECT_EQ(next(*w, late, jl), TailWatch::Next::Wait);  // nothing new for it
  ASSERT_TRUE(ja.shared);
  EXPECT_EQ(ja.shared, jb.shared);
  EXPECT_EQ(*ja.shared->text.at(0), "event: append\ndata: \"45\"\n\n");
  EXPECT_EQ(ja.to, 6);

  // The file (now 7 bytes) is shorter than what `cut` was given: it alone starts again at 0.
  const auto cut = w->join(9, false, other.hooks());
  TailJob jc = endingAt(9);
  grow("6");
  timer.tick();
  for (auto [m, job] : {std::pair{a, &ja}, {b, &jb}, {late, &jl}, {cut, &jc}})
    ASSERT_EQ(next(*w, m, *job), TailWatch::Next::Job);
  EXPECT_EQ(other.wakes, 1);  // `late` was waiting; the others had not asked yet
  EXPECT_EQ(ja.shared, jb.shared);
  EXPECT_EQ(ja.shared, jl.shared);
  EXPECT_EQ(*jl.shared->text.at(0), "event: append\ndata: \"6\"\n\n");
  EXPECT_EQ(jc.from, 0);
  EXPECT_EQ(jc.to, 7);
  EXPECT_FALSE(jc.shared);
  for (auto m : {a, b, late, cut}) w->leave(m);
}

// A stream that takes no events is closed once the text held for it passes the bound; the
// others go on.
TEST_F(TailWatchTest, AStreamThatFallsBehindIsClosed) {
  LogCapture log;
  const auto w = watch();
  ManualHooks slow;
  const auto fast = w->join(4, false, timer.hooks());
  const auto stuck = w->join(4, false, slow.hooks());
  const std::string block(service::kTailShareLimit, 'x');
  TailJob job = endingAt(4);
  std::size_t ticks = 0;
  while (slow.closes == 0 && ticks < 10) {
    grow(block);
    timer.tick();
    ++ticks;
    ASSERT_EQ(next(*w, fast, job), TailWatch::Next::Job);
    EXPECT_EQ(next(*w, fast, job), TailWatch::Next::Wait);
  }
  // Closed with the first event that took the text held past the bound.
  EXPECT_LT((ticks - 1) * block.size(), service::kTailUnsentLimit);
  EXPECT_GE(ticks * block.size() + ticks * 64, service::kTailUnsentLimit);
  EXPECT_EQ(slow.closes, 1);
  EXPECT_TRUE(log.contains("tail closed for file[0] \"w.log\": the client reads too slowly"));
  EXPECT_EQ(next(*w, stuck, job), TailWatch::Next::Slow);
  w->leave(fast);
  w->leave(stuck);
}

// One watch per file, made by its first stream and gone with its last.
TEST_F(TailWatchTest, TheWatchGoesWithItsLastStream) {
  auto first = watch();
  auto second = watch();
  EXPECT_EQ(first, second);
  auto otherFile = watches->watch(1, entry());
  EXPECT_EQ(watches->count(), 2u);
  first.reset();
  otherFile.reset();
  EXPECT_EQ(watches->count(), 1u);
  const auto m = second->join(4, true, timer.hooks());
  second->leave(m);
  std::weak_ptr<TailWatch> gone = second;
  second.reset();
  EXPECT_EQ(watches->count(), 0u);
  timer.tick();  // a tick armed before it went finds nothing
  EXPECT_TRUE(gone.expired());
}

}  // namespace
