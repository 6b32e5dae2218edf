#include "base/logger.h"

#include <cstdio>
#include <mutex>

#include "base/local_time.h"
#include "base/text.h"

namespace base {
namespace {

struct Logger {
  std::mutex mu;
  LogWriter writer;
  // The date and time of the last line, kept for the lines of the same second: a busy service
  // logs thousands a second, and each would otherwise convert the time to local time anew.
  std::time_t second = -1;
  std::string stamp;
};

Logger& logger() {
  static Logger* instance = new Logger;  // never destroyed: lines may come while the process ends
  return *instance;
}

void writeStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Never cuts inside a UTF-8 character: from a continuation byte, at most three steps back reach
// the character's first byte.
std::string cutMessage(std::string_view message) {
  std::size_t keep = logMessageLimit;
  for (int i = 0; i < 3 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80; ++i) --keep;
  return cat(message.substr(0, keep), "... (", message.size(), " bytes)");
}

void appendTwo(std::string& out, int v, char sep) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
  out += sep;
}

// "YYYY/MM/DD hh:mm:ss ", the start of a line.
std::string timeStamp(const std::tm& t) {
  std::string line;
  line.reserve(21);
  const int year = t.tm_year + 1900;
  line += std::to_string(year / 100);  // no fixed width beyond four digits
  appendTwo(line, year % 100, '/');
  appendTwo(line, t.tm_mon + 1, '/');
  appendTwo(line, t.tm_mday, ' ');
  appendTwo(line, t.tm_hour, ':');
  appendTwo(line, t.tm_min, ':');
  appendTwo(line, t.tm_sec, ' ');
  return line;
}

std::string lineOf(std::string_view stamp, std::string_view message) {
  std::string line;
  line.reserve(stamp.size() + message.size() + 1);
  line.append(stamp).append(message);
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

}  // namespace

void setLogWriter(LogWriter writer) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  l.writer = std::move(writer);
}

std::string formatLogLine(const std::tm& t, std::string_view message) {
  return lineOf(timeStamp(t), message);
}

void logLine(std::string_view message) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  const std::time_t now = std::time(nullptr);
  std::string cut;
  if (message.size() > logMessageLimit) message = cut = cutMessage(message);
  if (now != l.second) {
    l.second = now;
    l.stamp = timeStamp(localTime(now));
  }
  const std::string line = lineOf(l.stamp, message);
  if (l.writer) {
    l.writer(line);
  } else {
    writeStderr(line);
  }
}

}  // namespace base
