// Self-installation: the companion always runs from one per-user place. A copy started from
// anywhere else copies its own executable there and starts again from there.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace app {

// The installed program's name, without the platform's suffix (".exe" on Windows).
inline constexpr std::string_view installedProgramName = "Quenlark-Companion";

// The file-system and process calls that installing makes. Abstract so that tests can make any
// one of them fail; RealInstallSystem makes the platform's own calls.
class InstallSystem {
 public:
  virtual ~InstallSystem() = default;
  virtual base::Result<std::string> appDataDir() = 0;
  virtual base::Status createFolder(std::string_view path) = 0;
  virtual base::Result<platform::FileStatus> statFile(std::string_view path) = 0;
  virtual base::Result<std::string> executablePath() = 0;
  virtual base::Result<std::string> resolveLinks(std::string_view path) = 0;
  virtual base::Result<std::unique_ptr<platform::FileReader>> openForReading(
      std::string_view path) = 0;
  virtual base::Result<std::unique_ptr<platform::FileWriter>> createProgramFile(
      std::string_view path) = 0;
  virtual base::Status replaceFile(std::string_view from, std::string_view to) = 0;
  virtual base::Status removeFile(std::string_view path) = 0;
  virtual base::Status startProcess(std::string_view program,
                                    const std::vector<std::string>& args) = 0;
};

class RealInstallSystem : public InstallSystem {
 public:
  base::Result<std::string> appDataDir() override;
  base::Status createFolder(std::string_view path) override;
  base::Result<platform::FileStatus> statFile(std::string_view path) override;
  base::Result<std::string> executablePath() override;
  base::Result<std::string> resolveLinks(std::string_view path) override;
  base::Result<std::unique_ptr<platform::FileReader>> openForReading(
      std::string_view path) override;
  base::Result<std::unique_ptr<platform::FileWriter>> createProgramFile(
      std::string_view path) override;
  base::Status replaceFile(std::string_view from, std::string_view to) override;
  base::Status removeFile(std::string_view path) override;
  base::Status startProcess(std::string_view program,
                            const std::vector<std::string>& args) override;
};

// The one RealInstallSystem main uses.
InstallSystem& realInstallSystem();

// The canonical path: the program's file in the "Quenlark" folder under the application-data
// folder. Creates the folder (0755 where the file system keeps permission bits) when missing.
base::Result<std::string> canonicalInstallPath(InstallSystem& system = realInstallSystem());

// Unless this process already runs from the canonical path, installs its own executable there
// (through a ".new" file beside it, flushed to disk, then renamed over whatever is there) and
// starts it with `args`, this process's arguments after its own name. True only when that new
// process was started: the caller then ends at once. When the installed file cannot be replaced
// (Windows refuses while a process runs from it), the installed copy is started as it is. Every
// other failure is logged and leaves the caller running where it is.
bool ensureCanonicalInstall(const std::vector<std::string>& args,
                            InstallSystem& system = realInstallSystem());

}  // namespace app
