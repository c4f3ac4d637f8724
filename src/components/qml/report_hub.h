// Which control an error report comes from. A module has one error-message component for
// all its controls; the hub stands in front of it, hands every report on to it, and then
// tells the item whose control made the report. A control's calls run on its strand,
// and handlers of several controls nest and interleave, so the hub keeps a stack of the
// calls and events under way, each with the strand it was entered on, as a trace does:
// a report belongs to the entry of its own strand, or else to the host's call it came
// from. The loop's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tarvik/error_messenger.h"
#include "tarvik/module.h"

namespace tarvik::qml {

class ReportListener {
 public:
  virtual void Reported(double number, const std::string& source,
                        const std::string& description) = 0;

 protected:
  ~ReportListener() = default;
};

class ReportHub : public ErrorMessenger {
 public:
  // The hub of `module`, put in front of its messenger at the first call: of the one made
  // already, or of the one its factory will make.
  static std::shared_ptr<ReportHub> Of(Module& module);

  // A call into a listener's control, or an event of it, begins or ends.
  void Enter(ReportListener* listener);
  void Leave(ReportListener* listener);

  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override;

 private:
  struct Entry {
    ReportListener* listener;
    const void* strand;
  };
  ReportListener* Current() const;

  std::shared_ptr<ErrorMessenger> inner_;
  std::vector<Entry> stack_;
};

}  // namespace tarvik::qml
