// How deep a TOML text nests, found before a parser builds it: the parser recurses once per
// level as it completes and frees its tables, and limits only arrays and inline tables,
// not the tables that dotted keys and headers open, so "a.a.a...a = 1" with 50,000 parts
// (100 KB) overflows its stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvik::panel {

// The line of `text` on which tables and arrays first nest deeper than `maxDepth` levels,
// or 0 when they never do. One pass that skips strings and comments and counts, at each
// value, the parts of the header above it (twice, as a part may be an array of tables),
// the parts of its dotted key and the arrays and inline tables around it: never fewer
// levels than the parser builds. Faults of the syntax are left to the parser.
std::size_t TomlNestingLine(std::string_view text, std::size_t maxDepth);

}  // namespace tarvik::panel
