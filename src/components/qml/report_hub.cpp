#include "components/qml/report_hub.h"

#include <iterator>

#include "tarvik/event_loop.h"

namespace tarvik::qml {
namespace {

// One hub for the module of the process's Qt runtime; the loop's thread alone.
Module* gHubModule = nullptr;
std::shared_ptr<ReportHub> gHub;

}  // namespace

std::shared_ptr<ReportHub> ReportHub::Of(Module& module) {
  if (gHub && gHubModule == &module) return gHub;
  auto hub = std::make_shared<ReportHub>();
  ReporterState& reporter = module.Reporter();
  if (reporter.messenger) {
    hub->inner_ = reporter.messenger;
    reporter.messenger = hub;
  } else {
    // The module makes its messenger at the first report: the hub then takes it in.
    module.SetMessengerFactory([hub, factory = module.GetMessengerFactory()] {
      std::shared_ptr<ErrorMessenger> inner = factory ? factory() : nullptr;
      if (!inner) return inner;  // the reporter fails as without the hub
      hub->inner_ = std::move(inner);
      return std::shared_ptr<ErrorMessenger>(hub);
    });
  }
  gHubModule = &module;
  gHub = hub;
  return hub;
}

void ReportHub::Enter(ReportListener* listener) {
  stack_.push_back({listener, CurrentStrandTag()});
}

void ReportHub::Leave(ReportListener* listener) {
  const void* const strand = CurrentStrandTag();
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->listener == listener && it->strand == strand) {
      stack_.erase(std::next(it).base());
      return;
    }
  }
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->listener == listener) {
      stack_.erase(std::next(it).base());
      return;
    }
  }
}

ReportListener* ReportHub::Current() const {
  const void* const strand = CurrentStrandTag();
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (it->strand == strand) return it->listener;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (it->strand == nullptr) return it->listener;
  return nullptr;
}

void ReportHub::ErrMessage(double number, const std::string& description,
                           const std::string& source, std::string reportText, bool first) {
  // A messenger that throws loses the report: the item does not hear of it either.
  if (inner_) inner_->ErrMessage(number, description, source, std::move(reportText), first);
  if (ReportListener* listener = Current()) listener->Reported(number, source, description);
}

}  // namespace tarvik::qml
