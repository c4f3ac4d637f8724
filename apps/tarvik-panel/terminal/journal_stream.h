// Where the panel's lines go: a terminal that an operator watches, or the journal of a
// service manager, which reads a "<N>" at the start of a line as the line's priority
// (syslog's levels) and shows the line without it. Anywhere else (a pipe, a file) lines
// stay plain.
#pragma once

#include <string>

namespace tarvik::panel {

// The syslog levels the panel's lines carry.
enum class Priority { Critical = 2, Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Whether descriptor `fd` is the stream to the journal that the service manager named in
// JOURNAL_STREAM ("DEVICE:INODE"). A program started from the service with its output
// redirected keeps the variable, so the descriptor itself is compared, not the variable's
// presence.
bool IsJournalStream(int fd);

// "<3>" for Priority::Error, and so on.
std::string PriorityPrefix(Priority p);

// One line for standard error, with its priority when standard error is the journal:
// the errors that stop the panel or that it cannot show elsewhere.
void ErrorLine(const std::string& text, Priority p = Priority::Error);

}  // namespace tarvik::panel
