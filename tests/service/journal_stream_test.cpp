// A descriptor is the journal's stream only when JOURNAL_STREAM names that very stream:
// a program whose output was redirected elsewhere keeps the variable, and then writes
// plain lines.
#include "terminal/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tarvik::panel {
namespace {

TEST(JournalStream, OnlyTheStreamThatTheVariableNames) {
  const int named = ::open("/dev/null", O_WRONLY);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(named, &st), 0);
  const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string trailing = id + "x";
  struct Case {
    const char* value;  // null: unset
    int fd;
    bool journal;
  };
  const Case cases[] = {
      {id.c_str(), named, true},
      {id.c_str(), pipeFds[1], false},  // redirected elsewhere
      {nullptr, named, false},
      {"", named, false},
      {"12", named, false},
      {trailing.c_str(), named, false},
      {id.c_str(), 999, false},  // no such descriptor
  };
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("JOURNAL_STREAM", c.value, 1);
    else
      ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(IsJournalStream(c.fd), c.journal) << (c.value ? c.value : "(unset)") << " fd " << c.fd;
  }
  ::unsetenv("JOURNAL_STREAM");
  ::close(named);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_EQ(PriorityPrefix(Priority::Error), "<3>");
}

}  // namespace
}  // namespace tarvik::panel
