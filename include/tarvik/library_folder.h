// The folder of the control library, the application path that names the event logs.
#pragma once

#include <string>
#include <string_view>

#include "tarvik/export.h"

namespace tarvik {

// The folder that holds the loaded control library itself (not the host program), as
// the platform reports it: absolute, without a trailing separator unless it is the root.
TARVIK_EXPORT std::string LibraryFolder();

// `dir` in the form the platform reports a library's folder in, so that "DIR/" names the
// same log files as "DIR" (beside the folder): absolute, lexically normal, and without a
// trailing separator unless it is the root.
TARVIK_EXPORT std::string AsLibraryFolder(std::string_view dir);

}  // namespace tarvik
