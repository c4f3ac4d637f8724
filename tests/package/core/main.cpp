// A host that embeds one control and runs it for a while on a virtual clock against a
// simulated unit that it registers itself.
#include <tarvik/simulated_unit.h>
#include <tarvik/tarvik.h>

#include <cstdio>

int main(int argc, char** argv) {
  tarvik::Module module;
  tarvik::VirtualLoop loop;
  tarvik::LanguageTexts texts;
  tarvik::BasicSite site(loop, texts);
  tarvik::RegisterSimulatedUnits(module, [&](tarvik::Millis d) { loop.Consume(d); });
  module.SetApplicationPath(argc > 1 ? argv[1] : "/tmp");
  auto control = tarvik::Tarvik::Create(site, module);
  control->Init(1, 0, "HOST", true);
  loop.RunFor(std::chrono::seconds(5));
  const int state = control->State().KommZustand;
  std::printf("state %d after 5 s\n", state);
  return state == tarvik::kVerbunden ? 0 : 1;
}
