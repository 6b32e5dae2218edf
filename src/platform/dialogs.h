// Native message boxes, or the desktop's notifications, and the open-file picker. Abstract so
// tests can record them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Windows: both block the calling thread until the box is dismissed. Linux: the box is a
  // notification, not modal; both return once the notification server has taken it, or at once
  // when there is none, and the text is logged as well.
  virtual void info(std::string_view title, std::string_view text) = 0;
  virtual void error(std::string_view title, std::string_view text) = 0;
  // The chosen file's full path; an error when the dialog fails, pickCancelled() when the user
  // closed it without choosing.
  virtual base::Result<std::string> pickFile(std::string_view title, std::string_view filterName,
                                             std::string_view patterns) = 0;
};

// The picker's answer when the user chose nothing, told apart by wasCancelled.
inline base::Error pickCancelled() {
  return base::Error::fromSystem(std::make_error_code(std::errc::operation_canceled),
                                 "the file dialog was cancelled");
}
inline bool wasCancelled(const base::Error& error) {
  return error.code() == std::errc::operation_canceled;
}

}  // namespace platform
