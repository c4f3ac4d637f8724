#include "tarvik/error_messenger.h"

#include <charconv>
#include <iostream>
#include <string>

#include "platform/text.h"

namespace tarvik {
namespace {

// The shortest text that reads back as the same number: 53.0 shows as "53".
std::string NumberText(double number) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (ec != std::errc()) return "?";
  return std::string(buffer, end);
}

}  // namespace

void StderrErrorMessenger::ErrMessage(double number, const std::string& description,
                                      const std::string& source, std::string reportText,
                                      bool first) {
  // One write per report, so that reports of several threads of a host do not mix. The
  // texts may quote a designation or a unit's answer: control characters are escaped.
  std::string line = "[error " + NumberText(number) + "] " + PrintableText(description) + " (" +
                     PrintableText(source) + ") " + PrintableText(reportText) +
                     (first ? " first" : "") + "\n";
  std::cerr << line << std::flush;
}

}  // namespace tarvik
