// JSON string literals as the service writes them: HTML-safe, and lossless for valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace service {

// Appends `text` as a JSON string literal, quotes included: \" \\ \b \f \n \r \t, other
// controls and < > & as \u00XX, U+2028/U+2029 escaped, each invalid UTF-8 byte as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// Encodes a byte stream given in pieces so that the output equals encoding the whole at once:
// a UTF-8 sequence cut by a piece boundary is held back until the next piece (or finish()).
class JsonStringEncoder {
 public:
  // Appends the encoding of `piece` (without quotes) to `out`.
  void feed(std::string& out, std::string_view piece);
  // Flushes bytes held back as \ufffd each.
  void finish(std::string& out);

 private:
  std::string pending_;
};

}  // namespace service
