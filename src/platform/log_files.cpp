#include "tarvik/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/windows_1252.h"
#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252; 0 where the code page has none.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

char ToCodePage(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == cp && cp != 0) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// The next code point of `s` from `pos`, or nothing for a byte that does not start a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF included);
// then only that byte is passed over.
bool NextCodePoint(std::string_view s, std::size_t& pos, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return false;
  }
  if (pos + len > s.size()) {
    ++pos;
    return false;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += len;
  return true;
}

std::string ParentFolder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The platform's file errors for what the system reports. A name the file system
// refuses as a name (too long, not valid on the volume) is a bad file name (52); a
// folder in the place of the file is an access error (75), as the platform has it for
// a name that exists but cannot be opened as a file, and so is a link at the file's name
// or anything else that is not a plain file; a missing folder, or a file where a folder
// should be, is a path not found (76).
[[noreturn]] void RaiseFileError(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      throw RuntimeError(IsFolder(ParentFolder(path)) ? err::kFileNotFound : err::kPathNotFound);
    case ELOOP:
      // The link at the file's name itself, refused; else a loop of links on the way.
      throw RuntimeError(IsLink(path) ? err::kPathFileAccess : err::kPathNotFound);
    case ENOTDIR:
      throw RuntimeError(err::kPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      throw RuntimeError(err::kPermissionDenied);
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      throw RuntimeError(err::kBadFileName);
    case EISDIR:
    default:
      throw RuntimeError(err::kPathFileAccess);
  }
}

// Writes `utf8` in the code page to `out`, which has room for utf8.size() bytes (a code
// point never takes more than its UTF-8 sequence); returns the count written. Runs of
// ASCII, which nearly every line is, are found a word at a time and copied as they stand.
std::size_t ConvertInto(std::string_view utf8, char* out) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  const char* const in = utf8.data();
  const std::size_t size = utf8.size();
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t end = pos;
    for (uint64_t word; end + 8 <= size; end += 8) {
      std::memcpy(&word, in + end, 8);
      if ((word & kHighBits) != 0) break;
    }
    while (end < size && static_cast<unsigned char>(in[end]) < 0x80) ++end;
    std::memcpy(out + n, in + pos, end - pos);
    n += end - pos;
    pos = end;
    if (pos == size) break;
    char32_t cp;
    out[n++] = NextCodePoint(utf8, pos, cp) ? ToCodePage(cp) : '?';
  }
  return n;
}

void WriteLine(const std::string& path, const std::string& line, int mode) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    throw RuntimeError(err::kBadFileName);
  }
  // The whole line with its CR LF goes out in one write. It is converted on the stack
  // unless it is long, so that a line costs the three calls of the file system and no
  // allocation.
  char onStack[512];
  std::unique_ptr<char[]> onHeap;
  char* bytes = onStack;
  if (line.size() + 2 > sizeof onStack) {
    onHeap = std::make_unique<char[]>(line.size() + 2);
    bytes = onHeap.get();
  }
  std::size_t size = ConvertInto(line, bytes);
  bytes[size++] = '\r';
  bytes[size++] = '\n';
  // The log often lies in a folder that others can write to (beside the panel's folder,
  // in /tmp): a link put at its name must not make a panel running as root empty and
  // fill the file it points to, so links are not followed. Only a plain file is
  // written; a FIFO or a device is refused once open, O_NONBLOCK keeps a FIFO without a
  // reader from holding the caller in the open, and O_NOCTTY a terminal there from
  // becoming the panel's own.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd;
  do {
    fd = ::open(path.c_str(), kFlags | mode, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseFileError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw RuntimeError(err::kPathFileAccess);
  }

  int failure = 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed in every case, so that the next call can open the file again.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) RaiseFileError(failure, path);
}

}  // namespace

std::string ToWindows1252(const std::string& utf8) {
  std::string out(utf8.size(), '\0');
  out.resize(ConvertInto(utf8, out.data()));
  return out;
}

void DiskLogFiles::StartFresh(const std::string& path, const std::string& line) {
  WriteLine(path, line, O_TRUNC);
}

void DiskLogFiles::Append(const std::string& path, const std::string& line) {
  WriteLine(path, line, O_APPEND);
}

}  // namespace tarvik
