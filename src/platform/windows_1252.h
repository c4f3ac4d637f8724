// The code page the event log is written in.
#pragma once

#include <string>

namespace tarvik {

// UTF-8 to Windows-1252, "?" for what it cannot hold: how DiskLogFiles writes a line.
std::string ToWindows1252(const std::string& utf8);

}  // namespace tarvik
