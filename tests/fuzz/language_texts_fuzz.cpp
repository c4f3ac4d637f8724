// The text table loader. A file either loads or is refused with error 13 naming its line,
// and a refused file changes no text; any key, a heading key of any designation among
// them, looks up without harm.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "tarvik/language_texts.h"
#include "tarvik/runtime_error.h"

using tarvik::LanguageTexts;
using tarvik::fuzz::Check;

namespace {

// The loader reads a path; a memory file gives one without touching the disk.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("texts", 0)) { Check(fd_ >= 0, "memfd_create failed"); }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::string Fill(std::string_view bytes) {
    Check(ftruncate(fd_, 0) == 0, "ftruncate failed");
    Check(pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "pwrite failed");
    return "/proc/self/fd/" + std::to_string(fd_);
  }

 private:
  int fd_;
};

// The text before the first '=' of each line, blanks trimmed: what the file would set.
std::vector<std::string> KeysIn(std::string_view text) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (auto eq = line.find('='); eq != std::string_view::npos) {
      std::string_view key = line.substr(0, eq);
      const auto first = key.find_first_not_of(" \t\r");
      const auto last = key.find_last_not_of(" \t\r");
      if (first != std::string_view::npos) keys.emplace_back(key.substr(first, last + 1 - first));
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  LanguageTexts texts;
  for (const char* language : {"de", "en", "fr"}) {
    texts.SetLanguage(language);
    (void)texts.Lookup(text);
  }

  const std::vector<std::string> keys = KeysIn(text);
  std::vector<std::string> before;
  for (const char* language : {"de", "en"}) {
    texts.SetLanguage(language);
    for (const std::string& key : keys) before.push_back(texts.Lookup(key));
  }
  try {
    texts.LoadFile(file.Fill(text));
  } catch (const tarvik::RuntimeError& e) {
    Check(e.Number() == tarvik::err::kTypeMismatch,
          "a bad text file raised error " + std::to_string(e.Number()));
    Check(e.Description().find(" in line ") != std::string::npos,
          "the error does not name the line: " + e.Description());
    std::size_t i = 0;
    for (const char* language : {"de", "en"}) {
      texts.SetLanguage(language);
      for (const std::string& key : keys) {
        Check(texts.Lookup(key) == before[i++], "a refused file changed the text of " + key);
      }
    }
  }
  return 0;
}
