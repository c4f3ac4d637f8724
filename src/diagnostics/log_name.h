// The event log file's name for a unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

// folder & "HotMelt_" & designation & "_" & number & ".log", with no separator after the
// folder (so the file lies beside the folder, its name starting with the folder's own
// name, unless the folder is the root). A designation that holds a path separator ('/',
// '\\') or a control character (C0 with NUL, DEL, C1 as UTF-8) raises RuntimeError 52 Bad
// file name; ".." without a separator is an ordinary part of the name.
std::string LogFileName(const std::string& folder, const std::string& designation,
                        int16_t number);
// The same name written into `out` (its capacity kept for the next name); a refused
// designation raises error 52 and leaves `out` as it was.
void ComposeLogFileName(std::string& out, const std::string& folder, const std::string& designation,
                        int16_t number);

// True when `text` upper-cased is exactly "NEU".
bool IsFreshStartText(std::string_view text);

}  // namespace tarvik
