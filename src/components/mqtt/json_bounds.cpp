/*
 * Scans JSON text for size and nesting without building a document, and turns the start of a text
 * into a printable excerpt. DecodePayload and ParsePresence run the scan before json::parse, and
 * payload.cpp quotes excerpts in its errors. Both functions work byte by byte and keep no state.
 */
#include "components/mqtt/json_bounds.h"

namespace tarvik::mqtt {

std::string JsonShapeFault(std::string_view text, std::size_t maxBytes, std::size_t maxDepth) {
  if (text.size() > maxBytes) return "longer than " + std::to_string(maxBytes) + " bytes";
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
      // Brackets inside a string are plain text and must not count: `"[[["` has depth 0.
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With maxDepth 1, `[1]` passes and `[[1]]` stops at its second bracket.
        if (++depth > maxDepth) return "nested deeper than " + std::to_string(maxDepth) + " levels";
        break;
      case ']':
      case '}':
        // An unbalanced close is a syntax fault, which the parser reports.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

std::string QuotedPrefix(std::string_view text, std::size_t maxChars) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string_view shown = text.substr(0, maxChars);
  std::string out = "\"";
  for (const char c : shown) {
    // Plain char may be signed, so byte 0xC3 could be negative and index outside kHex; as unsigned
    // it gives C and 3.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b >= 0x7F) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  if (shown.size() < text.size()) out += "...";
  return out;
}

}  // namespace tarvik::mqtt
