// The request and response as routes see them: plain values, no sockets, so every route is a
// function that can be tested without a network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/byte_ranges.h"

namespace platform {
class ReadableFile;
}

namespace service {

struct Field {
  std::string name;
  std::string value;
};

// Header fields in the order they were set; names compared without regard to case.
class Fields {
 public:
  // The first value of `name`, or nullptr.
  const std::string* find(std::string_view name) const;
  // The first value of `name`, or "".
  std::string_view get(std::string_view name) const;
  // Replaces every field called `name` with one holding `value`.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  const std::vector<Field>& list() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;
  std::string target;     // as received
  std::string path;       // percent-decoded, without the query
  std::string query;      // after the first '?', still encoded
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Fields headers;
};

// A body sent from an open file: one stretch of it, or the parts of a multipart/byteranges body
// whose heads are made as each part goes out. The file stays open until the reply has been sent.
struct FileBody {
  std::shared_ptr<platform::ReadableFile> file;
  ByteRange range;                           // the bytes sent, unless `multipart` is set
  std::optional<MultipartLayout> multipart;  // several ranges, each after its part's head

  // The stretches of the file sent, in order: one, or one per part.
  std::size_t pieces() const;
  ByteRange piece(std::size_t i) const;
  // Appends the text that goes before piece i; i == pieces() gives what follows the last one.
  void appendTextBefore(std::size_t i, std::string& out) const;
  std::int64_t length() const;
};

// What a stream is given when it starts, to be told when it has output again. Both may be
// called from any thread, any number of times.
struct StreamHooks {
  // Asks the server to pull again soon, on the connection's own task.
  std::function<void()> wake;
  // Ends the stream at once, even while output is being written: the connection is closed and
  // stopped() follows.
  std::function<void()> end;
  // Runs `task` once `at` has come, on one of the service's threads (not the connection's task);
  // dropped without running when the service ends first.
  std::function<void(std::chrono::steady_clock::time_point at, std::function<void()> task)> runAt;
};

// An open-ended body produced over time, such as a server-sent event stream. The server sends
// it with chunked coding (until the connection closes for HTTP/1.0) and, while the stream waits,
// keeps a read pending so that it learns at once when the peer has gone.
class BodyStream {
 public:
  enum class Pull {
    More,  // more output is ready at once: the server writes `out`, then pulls again
    Wait,  // after `out` is written, nothing until the stream calls wake()
    End,   // close the connection; `out` is dropped
  };
  virtual ~BodyStream() = default;
  // Called once, on the connection's task, after the head has gone out and before any pull().
  virtual void start(StreamHooks hooks) = 0;
  // Appends output that is ready now to `out`, a bounded amount per call. Never called again
  // before the output of the last call has been written.
  virtual Pull pull(std::string& out) = 0;
  // The peer closed the connection, a write to it failed, or pull() said End. Called once;
  // never called when the server itself is torn down.
  virtual void stopped() = 0;
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;                    // the body, unless `file` or `stream` is set
  std::optional<FileBody> file;        // Content-Length is computed from whichever is used
  std::shared_ptr<BodyStream> stream;  // no Content-Length: the body never ends by itself
};

using Handler = std::function<void(Response&, const Request&)>;

// Told by the routes each time a page uses the companion: what keeps it from ending itself as idle.
using OnActivity = std::function<void()>;

// A request target split into what routes match on.
struct TargetParts {
  std::string path;   // percent-decoded, without the query
  std::string query;  // after the first '?', still encoded
};

// Splits a target in origin form ("/p?q"), or in absolute form ("http://host/p?q", whose
// authority is dropped). Nothing for any other form, or for a path with a bad escape.
std::optional<TargetParts> splitTarget(std::string_view target);

}  // namespace service
