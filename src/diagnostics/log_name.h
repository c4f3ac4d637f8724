// The event log file's name for a unit.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

// folder & "HotMelt_" & designation & "_" & number & ".log", with no separator after the
// folder (so the file lies beside the folder, its name starting with the folder's own
// name, unless the folder is the root). A designation that holds a path separator ('/',
// '\\') or a control character (C0 with NUL, DEL, C1 as UTF-8) raises RuntimeError 52 Bad
// file name; ".." without a separator is an ordinary part of the name.
std::string LogFileName(const std::string& folder, const std::string& designation,
                        int16_t number);

// True when `text` upper-cased is exactly "NEU".
bool IsFreshStartText(const std::string& text);

}  // namespace tarvik
