// The scheme of a store's or a device's address, by which its table chooses the kind.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::panel {

// The text before "://", or the whole address when it has none ("memory", "builtin").
std::string SchemeOf(const std::string& url);

// "a, b, c", for the message that names the schemes a table holds.
std::string JoinSchemes(const std::vector<std::string>& schemes);

// The kinds of one back end (stores, devices), chosen by the scheme of an address. A Kind
// has `schemes` (the first is its name) and `help` (the form of its address for --help).
template <class Kind>
class SchemeTable {
 public:
  // `noun` names the back end in the message that refuses an unknown scheme.
  explicit SchemeTable(std::string noun) : noun_(std::move(noun)) {}

  void Add(Kind kind) { kinds_.push_back(std::move(kind)); }

  // The kind whose scheme `address` has; std::invalid_argument, naming the schemes there
  // are, for none.
  const Kind& Find(const std::string& address) const {
    const std::string scheme = SchemeOf(address);
    std::vector<std::string> known;
    for (const Kind& k : kinds_) {
      if (std::find(k.schemes.begin(), k.schemes.end(), scheme) != k.schemes.end()) return k;
      known.insert(known.end(), k.schemes.begin(), k.schemes.end());
    }
    throw std::invalid_argument("\"" + address + "\": this panel has no " + noun_ +
                                " of that kind (it has " + JoinSchemes(known) + ")");
  }

  // "a (...) or b://..." for --help.
  std::string Help() const {
    std::string text;
    for (const Kind& k : kinds_) text += (text.empty() ? "" : " or ") + k.help;
    return text;
  }

  const std::vector<Kind>& Kinds() const noexcept { return kinds_; }

 private:
  std::string noun_;
  std::vector<Kind> kinds_;
};

}  // namespace tarvik::panel
