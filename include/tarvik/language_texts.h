// Language-indexed texts of the panel runtime: a table of text keys and their texts per
// language, with a current language. The labels of a control surface show the text of
// their key, and a control looks texts up through its language selector.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tarvik/export.h"

namespace tarvik {

class TARVIK_EXPORT LanguageTexts {
 public:
  // The built-in table: German ("de", current) and English ("en") texts for the keys
  // the control uses, including every heading key "@HotMeltTank.<designation>.Page<n>.0".
  LanguageTexts();

  const std::string& Language() const noexcept { return language_; }
  // Any language code may be chosen; a key without a text in it gives the key itself.
  void SetLanguage(std::string code) { language_ = std::move(code); }

  // The text of `key` in the current language; the key itself when there is none.
  std::string Lookup(std::string_view key) const;
  void Set(const std::string& language, const std::string& key, std::string text);

  // Loads a host's own table from a plain text file (UTF-8), in addition to the built-in
  // one. Format, one entry a line: "[de]" starts a language section, "key=text" sets a
  // text in the current section, blank lines and lines starting with '#' are ignored.
  // Raises RuntimeError 53 when the file cannot be opened, and 13 naming the line
  // number for a line that is neither of these.
  void LoadFile(const std::string& path);

 private:
  std::string language_ = "de";
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> table_;
};

}  // namespace tarvik
