#include "components/qt/report_tap.h"

#include <algorithm>
#include <map>
#include <utility>

#include "tarvik/error_messenger.h"
#include "tarvik/event_loop.h"

namespace tarvik::qt {
namespace {

class TappedMessenger : public ErrorMessenger {
 public:
  TappedMessenger(std::shared_ptr<ErrorMessenger> inner, std::shared_ptr<ReportTap> tap)
      : inner_(std::move(inner)), tap_(std::move(tap)) {}

  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override {
    // A report that the messenger refuses is lost for the host as well: it hears of the
    // reports handed over, nothing else.
    inner_->ErrMessage(number, description, source, std::move(reportText), first);
    tap_->Heard(CurrentStrandTag(), number, source, description);
  }

 private:
  std::shared_ptr<ErrorMessenger> inner_;
  std::shared_ptr<ReportTap> tap_;
};

}  // namespace

std::shared_ptr<ReportTap> ReportTap::Of(Module& module) {
  // Weak, so that a module made later at the address of one gone gets a tap of its own:
  // the tap lives as long as the module's factory and the widgets that listen.
  static std::map<const Module*, std::weak_ptr<ReportTap>> taps;
  if (auto tap = taps[&module].lock()) return tap;
  auto tap = std::make_shared<ReportTap>();
  taps[&module] = tap;
  module.SetMessengerFactory(
      [inner = module.GetMessengerFactory(), tap]() -> std::shared_ptr<ErrorMessenger> {
        std::shared_ptr<ErrorMessenger> messenger = inner ? inner() : nullptr;
        // No messenger stays no messenger: the reporter fails the report as it would.
        if (!messenger) return nullptr;
        return std::make_shared<TappedMessenger>(std::move(messenger), tap);
      });
  ReporterState& reporter = module.Reporter();
  if (reporter.messenger)
    reporter.messenger = std::make_shared<TappedMessenger>(std::move(reporter.messenger), tap);
  return tap;
}

void ReportTap::Listen(const void* strandTag, Listener& listener) {
  listeners_.push_back({strandTag, &listener});
}

void ReportTap::Forget(const Listener& listener) {
  std::erase_if(listeners_, [&](const Entry& e) { return e.listener == &listener; });
}

void ReportTap::Heard(const void* strandTag, double number, const std::string& source,
                      const std::string& description) {
  if (strandTag == nullptr) return;
  for (const Entry& e : listeners_) {
    if (e.strandTag == strandTag) {
      e.listener->Reported(number, source, description);
      return;
    }
  }
}

}  // namespace tarvik::qt
