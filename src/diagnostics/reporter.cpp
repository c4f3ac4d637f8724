#include "diagnostics/reporter.h"

#include <limits>
#include <memory>
#include <string>

#include "tarvik/runtime_error.h"

namespace tarvik {

std::string ReportText(const ReporterState& state, const std::string& name) {
  return "###U:" + state.ZusatzText + "### ###B:" + (state.ZusatzFlag ? "true" : "false") +
         "### ###F:" + std::to_string(state.ZusatzNummer) + "###" + name;
}

void FehlerMelden(Module& module, double number, const std::string& description,
                  const std::string& source, const std::string& name) {
  ReporterState& state = module.Reporter();
  const bool first = state.FehlerAnzahl == 0;
  std::shared_ptr<ErrorMessenger> messenger;
  if (first) {
    const Module::MessengerFactory& factory = module.GetMessengerFactory();
    if (factory) messenger = factory();
    if (!messenger) throw RuntimeError(err::kCantCreateObject);
    state.messenger = messenger;
  } else {
    // A count without a messenger only arises when a host set the count itself; the
    // call then meets an empty reference, as it would on the platform.
    messenger = state.messenger;
    if (!messenger) throw RuntimeError(err::kObjectNotSet);
  }
  messenger->ErrMessage(number, description, source, ReportText(state, name), first);
  // The count is only a first-report marker: once full it stays full, so the flag stays
  // false and a long-running panel never fails for having reported too much.
  if (state.FehlerAnzahl < std::numeric_limits<int16_t>::max()) ++state.FehlerAnzahl;
}

}  // namespace tarvik
