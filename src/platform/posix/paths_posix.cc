#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/path.h"
#include "platform/paths.h"
#include "platform/posix/posix_io.h"

namespace platform {
namespace {

using posix::errnoError;

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

base::Result<std::string> appDataDir() {
  // The XDG base directory rules make a relative value invalid, to be ignored: it would put the
  // program and its log in whatever folder it was started from.
  if (std::string xdg = envValue("XDG_DATA_HOME"); xdg.starts_with('/')) return xdg;
  if (std::string home = envValue("HOME"); !home.empty()) return home + "/.local/share";
  return base::Error("neither $XDG_DATA_HOME nor $HOME are defined");
}

base::Result<std::string> executablePath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return errnoError(errno);
  if (static_cast<std::size_t>(n) == sizeof buf) return errnoError(ENAMETOOLONG);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string_view executableSuffix() {
  return "";
}

base::Result<std::string> resolveLinks(std::string_view path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (resolved == nullptr) return errnoError(errno);
  return std::string(resolved.get());
}

base::Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return base::cleanSlashPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return errnoError(errno);
  std::string joined(buf);
  if (!path.empty()) joined.append("/").append(path);
  return base::cleanSlashPath(joined);
}

std::string lastElement(std::string_view path) {
  return base::lastElement(path, base::PathStyle::Posix);
}

bool isNetworkOrDevicePath(std::string_view) {
  return false;  // a network file system is mounted into the one tree by the administrator
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  return out.append(name);
}

}  // namespace platform
