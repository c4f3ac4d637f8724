/*
 * Looks up display texts by language and key, and fills the table behind that lookup. The
 * constructor puts in a few built-in texts through Set, and LoadFile merges a text file over them,
 * so later entries replace earlier ones. Lookup tries the table for the current language first,
 * then builds tank headings by rule, and finally hands back the key itself.
 */
#include "tarvik/language_texts.h"

#include <fstream>
#include <optional>

#include "platform/text.h"
#include "tarvik/runtime_error.h"

namespace tarvik {
namespace {

constexpr std::string_view kHeadingPrefix = "@HotMeltTank.";
constexpr std::string_view kHeadingPage = ".Page";
constexpr std::string_view kHeadingSuffix = ".0";

// Both views point into the key that was parsed, so a HeadingKey must not outlive that key's
// characters.
struct HeadingKey {
  std::string_view designation;
  std::string_view number;
};

// Splits "@HotMeltTank.<designation>.Page<n>.0". The designation may itself contain
// dots, so the page part is searched from the right.
std::optional<HeadingKey> ParseHeadingKey(std::string_view key) {
  if (!key.starts_with(kHeadingPrefix) || !key.ends_with(kHeadingSuffix)) return std::nullopt;
  std::string_view middle = key.substr(kHeadingPrefix.size());
  // The prefix's final dot can also serve as the suffix's: "@HotMeltTank.0" passes both tests
  // above but leaves only "0", too short to cut ".0" from.
  if (middle.size() < kHeadingSuffix.size()) return std::nullopt;
  middle.remove_suffix(kHeadingSuffix.size());
  // For "@HotMeltTank.A.1.Page2.0" the middle is "A.1.Page2", which gives designation "A.1" and
  // number "2".
  std::size_t page = middle.rfind(kHeadingPage);
  if (page == std::string_view::npos) return std::nullopt;
  std::string_view number = middle.substr(page + kHeadingPage.size());
  // One leading minus is allowed, but "-" alone is refused. The number stays text, so no length
  // overflows and leading zeros survive.
  std::string_view digits = number.starts_with('-') ? number.substr(1) : number;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return HeadingKey{middle.substr(0, page), number};
}

std::optional<std::string> HeadingText(std::string_view language, const HeadingKey& h) {
  std::string tail = std::string(h.number) + " (" + std::string(h.designation) + ")";
  if (language == "de") return "Schmelzklebertank " + tail;
  if (language == "en") return "Hot-melt tank " + tail;
  return std::nullopt;
}

}  // namespace

LanguageTexts::LanguageTexts() {
  Set("de", "@Quorvex.System.1", "Kommunikation");
  Set("en", "@Quorvex.System.1", "Communication");
  Set("de", "@Quorvex.System.2", "Fehler");
  Set("en", "@Quorvex.System.2", "Error");
}

std::string LanguageTexts::Lookup(std::string_view key) const {
  if (auto lang = table_.find(language_); lang != table_.end()) {
    if (auto entry = lang->second.find(key); entry != lang->second.end()) return entry->second;
  }
  // Heading keys exist for every designation and unit number, so they follow a rule
  // rather than a table entry.
  if (auto heading = ParseHeadingKey(key)) {
    // Only "de" and "en" have a heading rule; in another language the key falls through and is
    // returned as it stands.
    if (auto text = HeadingText(language_, *heading)) return *text;
  }
  return std::string(key);
}

void LanguageTexts::Set(const std::string& language, const std::string& key, std::string text) {
  table_[language][key] = std::move(text);
}

void LanguageTexts::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw RuntimeError(err::kFileNotFound, ErrorDescription(err::kFileNotFound) + ": " + path,
                       kLibrarySource);
  // Only builds the error; each caller throws it.
  const auto bad = [&](int lineNumber, const char* why) {
    return RuntimeError(err::kTypeMismatch,
                        ErrorDescription(err::kTypeMismatch) + " in line " +
                            std::to_string(lineNumber) + " of " + path + ": " + why,
                        kLibrarySource);
  };
  // Entries are collected first, so that a file with a bad line changes nothing.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> loaded;
  std::string section;
  bool inSection = false;
  std::string raw;
  for (int lineNumber = 1; std::getline(in, raw); ++lineNumber) {
    std::string_view line = raw;
    // A UTF-8 byte order mark would otherwise become part of the first key or hide a section's
    // bracket.
    if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    // The file is opened in binary, so a CR LF ending leaves its CR here, and it would end up in
    // the text.
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      if (trimmed.size() < 3 || trimmed.back() != ']') throw bad(lineNumber, "bad section");
      section = std::string(TrimBlanks(trimmed.substr(1, trimmed.size() - 2)));
      // Catches "[ ]", which is long enough for the test above but names nothing once trimmed.
      if (section.empty()) throw bad(lineNumber, "bad section");
      inSection = true;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) throw bad(lineNumber, "neither key=text nor [language]");
    std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) throw bad(lineNumber, "empty key");
    if (!inSection) throw bad(lineNumber, "text before any [language] section");
    // Split at the first '=', so a text may hold more of them, and its blanks are kept. Of
    // duplicate keys in a section the last one wins.
    loaded[section][std::string(key)] = std::string(line.substr(eq + 1));
  }
  // Reached only when every line was good. Merges key by key, so entries the file doesn't name
  // stay.
  for (auto& [language, texts] : loaded) {
    for (auto& [key, text] : texts) table_[language][key] = std::move(text);
  }
}

}  // namespace tarvik
