/*
 * Writes a registration's outcome to the log: fixed text for success, the error's own message
 * appended for failure.
 */
#include "app/file_association.h"

#include "base/logger.h"
#include "base/text.h"

namespace app {

void logRegistered() {
  base::logLine(
      "registered as an available PDF/Markdown opener (right-click a PDF or .md file > Open with "
      "> Quenlark Companion)");
}

// Only logs the error: nothing is returned, so the caller must act on the failure itself.
void logRegistrationFailed(const base::Error& error) {
  base::logLine(base::cat("could not register as a PDF/Markdown opener: ", error.message()));
}

}  // namespace app
