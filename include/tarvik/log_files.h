// The file system as the event log uses it: a line written with the file opened and
// closed around it. A trace or a test wraps it. Owned (shared) by the module, called on
// the loop's thread.
#pragma once

#include <string>

#include "tarvik/export.h"

namespace tarvik {

class TARVIK_EXPORT LogFiles {
 public:
  virtual ~LogFiles() = default;
  // Creates or empties `path` and writes `line` + CR LF.
  virtual void StartFresh(const std::string& path, const std::string& line) = 0;
  // Opens `path` for appending (creating it) and writes `line` + CR LF.
  virtual void Append(const std::string& path, const std::string& line) = 0;
};

// The real files. Text is converted from UTF-8 to Windows-1252, which stands in for the
// system's single-byte code page; a character it lacks becomes "?". A link at the name is
// not followed and only a plain file is written: a link, a FIFO or a device there is
// refused, as a name that cannot be opened as a file. Failures raise RuntimeError: 52 bad
// file name, 53 file not found, 70 permission denied, 75 path/file access error (the
// refusals among them), 76 path not found. The file is closed before the error leaves.
class TARVIK_EXPORT DiskLogFiles : public LogFiles {
 public:
  void StartFresh(const std::string& path, const std::string& line) override;
  void Append(const std::string& path, const std::string& line) override;
};

}  // namespace tarvik
