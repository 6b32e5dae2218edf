#include "app/self_install.h"

#include <vector>

#include "app/startup.h"
#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace app {
namespace {

constexpr std::size_t copyChunk = 64 * 1024;
constexpr unsigned installFolderPermissions = 0755;
constexpr std::string_view pendingSuffix = ".new";

// Every failure but the last leaves the process where it started, and says so.
void runningInPlace(std::string_view what, const base::Error& error) {
  base::logLine(base::cat(what, ", running in place: ", error.message()));
}

// `path` with its links resolved, or as it is when that fails (a canonical file not installed
// yet cannot be resolved).
std::string resolvedOrAsIs(InstallSystem& system, const std::string& path) {
  auto resolved = system.resolveLinks(path);
  return resolved ? *resolved : path;
}

// Every byte of `from` into `to`, flushed to the disk and closed. Only then may the copy be
// renamed over the installed program: a rename can reach the disk before the data it names, and
// a crash in between would leave an installed program of zero bytes.
base::Status copyAll(platform::FileReader& from, platform::FileWriter& to) {
  std::vector<char> buffer(copyChunk);
  for (;;) {
    auto n = from.read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (auto written = to.write({buffer.data(), *n}); !written.ok()) return written;
  }
  if (auto flushed = to.flush(); !flushed.ok()) return flushed;
  return to.close();
}

// The installed program as it is, in place of this copy that could not replace it. What holds
// the installed file is mostly a start of it waiting its turn behind this one; were this copy to
// run in place instead, the desktop's "Open with" would name wherever it was downloaded to.
bool startInstalledCopy(InstallSystem& system, const std::string& canonical,
                        const std::vector<std::string>& args, const base::Error& why) {
  base::logLine(base::cat("could not finish installing to ", base::quoteForLog(canonical),
                          ", starting the installed copy instead: ", why.message()));
  if (auto started = system.startProcess(canonical, args); !started.ok()) {
    runningInPlace("could not start the installed copy", started.error());
    return false;
  }
  return true;
}

}  // namespace

base::Result<std::string> RealInstallSystem::appDataDir() {
  return platform::appDataDir();
}
base::Status RealInstallSystem::createFolder(std::string_view path) {
  return platform::createDirectories(path, installFolderPermissions);
}
base::Result<platform::FileStatus> RealInstallSystem::statFile(std::string_view path) {
  return platform::statPath(path);
}
base::Result<std::string> RealInstallSystem::executablePath() {
  return platform::executablePath();
}
base::Result<std::string> RealInstallSystem::resolveLinks(std::string_view path) {
  return platform::resolveLinks(path);
}
base::Result<std::unique_ptr<platform::FileReader>> RealInstallSystem::openForReading(
    std::string_view path) {
  return platform::FileReader::open(path);
}
base::Result<std::unique_ptr<platform::FileWriter>> RealInstallSystem::createProgramFile(
    std::string_view path) {
  return platform::FileWriter::createProgram(path);
}
base::Status RealInstallSystem::replaceFile(std::string_view from, std::string_view to) {
  return platform::replaceFile(from, to);
}
base::Status RealInstallSystem::removeFile(std::string_view path) {
  return platform::removeFile(path);
}
base::Status RealInstallSystem::startProcess(std::string_view program,
                                             const std::vector<std::string>& args) {
  return platform::startProcess(program, args);
}

InstallSystem& realInstallSystem() {
  static RealInstallSystem system;
  return system;
}

base::Result<std::string> canonicalInstallPath(InstallSystem& system) {
  auto dataDir = system.appDataDir();
  if (!dataDir) return dataDir.error();
  const std::string folder = platform::joinPath(*dataDir, kAppFolderName);
  if (auto made = system.createFolder(folder); !made.ok()) return made.error();
  return platform::joinPath(folder, base::cat(installedProgramName, platform::executableSuffix()));
}

bool ensureCanonicalInstall(const std::vector<std::string>& args, InstallSystem& system) {
  const auto canonical = canonicalInstallPath(system);
  if (!canonical) {
    runningInPlace("could not determine an install location", canonical.error());
    return false;
  }
  const auto reported = system.executablePath();
  if (!reported) {
    runningInPlace("could not determine this program's own path", reported.error());
    return false;
  }
  const std::string current = resolvedOrAsIs(system, *reported);
  if (current == *canonical || current == resolvedOrAsIs(system, *canonical)) return false;

  {
    auto src = system.openForReading(current);
    if (!src) {
      runningInPlace("could not read own executable to install it", src.error());
      return false;
    }
    const std::string tmp = base::cat(*canonical, pendingSuffix);
    auto dst = system.createProgramFile(tmp);
    if (!dst) {
      runningInPlace("could not write to the install location", dst.error());
      return false;
    }
    const base::Status copied = copyAll(**src, **dst);
    // Windows can neither remove nor rename a file that is still open.
    dst->reset();
    if (!copied.ok()) {
      (void)system.removeFile(tmp);
      runningInPlace("could not copy self to the install location", copied.error());
      return false;
    }
    if (auto renamed = system.replaceFile(tmp, *canonical); !renamed.ok()) {
      (void)system.removeFile(tmp);
      if (const auto installed = system.statFile(*canonical); installed && installed->isRegular) {
        return startInstalledCopy(system, *canonical, args, renamed.error());
      }
      runningInPlace(base::cat("could not finish installing to ", base::quoteForLog(*canonical)),
                     renamed.error());
      return false;
    }
  }

  base::logLine(base::cat("installed to ", *canonical, " - relaunching from there"));
  if (auto started = system.startProcess(*canonical, args); !started.ok()) {
    base::logLine(base::cat("installed, but could not relaunch automatically: ",
                            started.error().message(), " - run it again from ", *canonical));
    return false;
  }
  return true;
}

}  // namespace app
