// The panel: one control on a host screen, against the built-in simulated unit, run in
// real time. Prints every change of the state variable and of the two text lines.
#include <csignal>
#include <iostream>

#include "tarvik/tarvik.h"

namespace {

tarvik::RealTimeLoop* g_loop = nullptr;

class PrintingObserver : public tarvik::SurfaceObserver {
 public:
  void textChanged(std::string_view element, const std::string& text) override {
    if (element == "KommText" || element == "FehlerText")
      std::cout << tarvik::TimeText(g_loop->timeOfDay()) << ' ' << element << ": " << text
                << std::endl;
  }
};

}  // namespace

int main() {
  tarvik::RealTimeLoop loop;
  g_loop = &loop;
  tarvik::LanguageTexts texts;
  tarvik::BasicSite site(loop, texts);
  tarvik::Module& module = tarvik::Module::Default();
  module.simulatedUnit().setConsume([&](tarvik::Millis d) { loop.consume(d); });
  std::signal(SIGINT, [](int) { g_loop->stop(); });

  PrintingObserver printer;
  auto control = tarvik::Tarvik::Create(site, module);
  control->surface().setObserver(&printer);
  control->Init(2, 1, "M1", true);

  // The state variable as another screen sees it, once a second.
  int16_t shown = -1;
  tarvik::Timer watch(loop, "watch", 1000, [&] {
    const auto value =
        module.processVariables().ReadValue(tarvik::ProcessVariableName("M1", 2, "_hm_zustand"));
    const int16_t state = value.isEmpty() ? 0 : value.toInteger();
    if (state != shown) {
      std::cout << tarvik::TimeText(loop.timeOfDay()) << " _hm_zustand: " << state << std::endl;
      shown = state;
    }
  });
  watch.setEnabled(true);
  loop.run();
  control.reset();
  return 0;
}
