// A host that embeds one control, configures it and runs it for a while on a virtual
// clock against the built-in simulated unit.
#include <tarvik/tarvik.h>

int main() {
  tarvik::Module module;
  tarvik::VirtualLoop loop;
  tarvik::LanguageTexts texts;
  tarvik::BasicSite site(loop, texts);
  // A module has no unit of its own: this host takes the simulated ones.
  tarvik::RegisterSimulatedUnits(module, [&](tarvik::Millis d) { loop.consume(d); });
  module.setApplicationPath("/tmp");
  auto control = tarvik::Tarvik::Create(site, module);
  control->Init(1, 0, "HOST", true);
  loop.runFor(std::chrono::seconds(5));
  return control->state().KommZustand == tarvik::kVerbunden ? 0 : 1;
}
