// Bounds on JSON that comes from outside (payloads, presence), checked on the text before
// a parser builds anything: what follows a parse (reading, destroying, printing a value)
// recurses once per level, so a deeply nested document must never reach it. And what an
// error says about such a text is a short, printable excerpt, never the text itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::mqtt {

// Why `text` is not to be parsed: longer than `maxBytes` ("longer than N bytes") or with
// an array or object nested deeper than `maxDepth` levels ("nested deeper than N
// levels"; a scalar is level 0, `[1]` level 1). Empty when it is neither. One pass over
// the text that skips JSON strings with their escapes; it does not check the syntax,
// which is the parser's part.
std::string JsonShapeFault(std::string_view text, std::size_t maxBytes, std::size_t maxDepth);

// The first `maxChars` bytes of `text` in double quotes, with \" \\ \n \r \t and \xHH for
// every other control character and every byte outside ASCII, so that an error text stays
// one printable line whatever it quotes; "..." follows the closing quote when the text
// goes on.
std::string QuotedPrefix(std::string_view text, std::size_t maxChars = 40);

}  // namespace tarvik::mqtt
