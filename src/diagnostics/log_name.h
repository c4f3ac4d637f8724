// The event log file's name for a unit.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

// folder & "HotMelt_" & designation & "_" & number & ".log", with no separator after the
// folder (so the file lies beside the folder, its name starting with the folder's own
// name, unless the folder is the root). A designation that could lead the file out of
// that place (a path separator, "..", a NUL) raises RuntimeError 52 Bad file name.
std::string LogFileName(const std::string& folder, const std::string& designation,
                        int16_t number);

// True when `text` upper-cased is exactly "NEU".
bool IsFreshStartText(const std::string& text);

}  // namespace tarvik
