// The scheme of a store's or a device's address, by which its table chooses the kind.
#pragma once

#include <string>
#include <vector>

namespace tarvik::panel {

// The text before "://", or the whole address when it has none ("memory", "builtin").
std::string SchemeOf(const std::string& url);

// "a, b, c", for the message that names the schemes a table holds.
std::string JoinSchemes(const std::vector<std::string>& schemes);

}  // namespace tarvik::panel
