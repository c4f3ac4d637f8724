// Which control handed over a report. Every report of a module goes to its one messenger,
// whichever control made it; a widget or an item that tells its host of its own reports
// needs them apart. The tap sits between the module and the messenger: each report goes
// on to the messenger as before (the same arguments, the same count and first-report
// flag), and once the messenger has taken it, the listener of the control whose handler
// or host call made it hears of it (CurrentStrandTag against the control's StrandTag).
// The widgets and the QML items of a module share its one tap, so the class is exported
// for the QML module's library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tarvik/module.h"
#include "tarvik/qt/export.h"

namespace tarvik::qt {

class TARVIK_QT_EXPORT ReportTap {
 public:
  class Listener {
   public:
    virtual void Reported(double number, const std::string& source,
                          const std::string& description) = 0;

   protected:
    ~Listener() = default;
  };

  // The tap of `module`, put in at the first call for it: the module's messenger factory
  // is wrapped, and so is a messenger it has made already. A host that sets its own
  // messenger factory does so before its first widget on the module.
  static std::shared_ptr<ReportTap> Of(Module& module);

  // `listener` hears the reports made while the control with `strandTag` runs, until it
  // is forgotten; both on the loop's thread.
  void Listen(const void* strandTag, Listener& listener);
  void Forget(const Listener& listener);

  // A report that the messenger has taken, made under `strandTag`.
  void Heard(const void* strandTag, double number, const std::string& source,
             const std::string& description);

 private:
  struct Entry {
    const void* strandTag;
    Listener* listener;
  };
  std::vector<Entry> listeners_;
};

}  // namespace tarvik::qt
