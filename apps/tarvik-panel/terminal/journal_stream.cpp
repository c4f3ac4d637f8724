/*
 * Recognises whether a descriptor is the journal stream of a service manager, and puts a priority
 * prefix on error lines only when standard error is that stream.
 */
#include "terminal/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tarvik::panel {

bool IsJournalStream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (!named || !*named) return false;
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  // The trailing %c catches leftovers: "8:1234" converts two fields and goes on, "8:1234x"
  // converts three and is refused, as is "8".
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

std::string PriorityPrefix(Priority p) {
  return "<" + std::to_string(static_cast<int>(p)) + ">";
}

void ErrorLine(const std::string& text, Priority p) {
  // Looked at each time: such lines are few, and standard error may have been redirected.
  std::cerr << (IsJournalStream(STDERR_FILENO) ? PriorityPrefix(p) : std::string()) << text
            << '\n';
}

}  // namespace tarvik::panel
