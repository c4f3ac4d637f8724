// The library-wide error reporter: hands one report to the panel's error-message
// component, which it makes at the first report.
#pragma once

#include <string>

#include "tarvik/module.h"

namespace tarvik {

// "###U:" & ZusatzText & "### ###B:" & true/false & "### ###F:" & ZusatzNummer & "###" & name.
std::string ReportText(const ReporterState& state, const std::string& name);

// Reports one error. When FehlerAnzahl is 0 a new messenger is made by the module's
// factory and the report carries the first-report flag. The count grows only after a
// successful hand-over and stops at 32767. A failing factory or ErrMessage call throws
// on to the caller (the handler absorbs it) and leaves the count as it was.
void FehlerMelden(Module& module, double number, const std::string& description,
                  const std::string& source, const std::string& name);

}  // namespace tarvik
