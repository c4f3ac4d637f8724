/*
 * Cuts the scheme from an address and joins scheme names into text, for SchemeTable's lookup and
 * its refusal message.
 */
#include "config/scheme.h"

namespace tarvik::panel {

std::string SchemeOf(const std::string& url) {
  const auto end = url.find("://");
  return end == std::string::npos ? url : url.substr(0, end);
}

std::string JoinSchemes(const std::vector<std::string>& schemes) {
  std::string text;
  for (const std::string& s : schemes) text += (text.empty() ? "" : ", ") + s;
  return text;
}

}  // namespace tarvik::panel
