#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarvik/module.h"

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

std::string LibraryFolder() {
  std::error_code ec;
  std::filesystem::path image(ThisImagePath());
  if (image.empty()) return std::filesystem::current_path(ec).string();
  std::filesystem::path absolute = std::filesystem::absolute(image, ec);
  if (ec) absolute = image;
  std::filesystem::path folder = absolute.lexically_normal().parent_path();
  std::string text = folder.string();
  // Without a trailing separator, except for the root itself.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "/" : text;
}

}  // namespace tarvik
