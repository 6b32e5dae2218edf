// The one process-wide logger: one line per event, written whole, never mixed with another.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace base {

// Receives each finished line (timestamp, message, line feed) under the logger's lock, so a
// writer sees lines one at a time and must write each with one unbuffered call per output.
using LogWriter = std::function<void(std::string_view line)>;

// Replaces where lines go; until then they go to standard error.
void setLogWriter(LogWriter writer);

// The longest message a line carries. Values in messages are quoted with quoteForLog, which
// keeps lines far below this; the bound holds for messages that embed other long text.
inline constexpr std::size_t logMessageLimit = 4096;

// "2006/01/02 15:04:05 message", with a line feed added unless the message ends in one. A
// message longer than logMessageLimit keeps its first bytes (whole UTF-8 characters) and ends in
// "... (N bytes)", N being the whole message's length.
void logLine(std::string_view message);

std::string formatLogLine(const std::tm& localTime, std::string_view message);

}  // namespace base
