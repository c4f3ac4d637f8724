// The panel's error-message component, to which every run-time error of the control is
// handed. Showing, storing or acknowledging the reports is its work. The module makes
// it with its messenger factory at the first report and keeps it (shared) for its life;
// it is called on the loop's thread.
#pragma once

#include <string>

#include "tarvik/export.h"

namespace tarvik {

class TARVIK_EXPORT ErrorMessenger {
 public:
  virtual ~ErrorMessenger() = default;
  // One report. May throw: the report is then lost and the next one counts as the first.
  virtual void ErrMessage(double number, const std::string& description, const std::string& source,
                          std::string reportText, bool first) = 0;
};

// The embedded default: one line per report on standard error.
class TARVIK_EXPORT StderrErrorMessenger : public ErrorMessenger {
 public:
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override;
};

}  // namespace tarvik
