#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarvik/library_folder.h"

namespace tarvik {
namespace {

// The address that dladdr looks up: it lies in the image that holds this code, which is
// the control library when it is loaded as one, whatever program hosts it.
void AnchorInThisLibrary() {}

std::string ThisImagePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AnchorInThisLibrary), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] != '\0') {
    return info.dli_fname;
  }
  // The main program may be reported without a name; the kernel knows its file.
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  return {};
}

}  // namespace

std::string AsLibraryFolder(std::string_view dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(dir), ec);
  if (ec) p = std::filesystem::path(dir);
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p.string();
}

std::string LibraryFolder() {
  std::error_code ec;
  const std::filesystem::path image(ThisImagePath());
  if (image.empty()) return AsLibraryFolder(std::filesystem::current_path(ec).string());
  return AsLibraryFolder(image.parent_path().string());
}

}  // namespace tarvik
