#include "tarvik/qt/qt_runtime.h"

#include <QCoreApplication>
#include <stdexcept>

namespace tarvik::qt {
namespace {

// Qt's thread alone touches these: the runtime is made and destroyed there.
QtRuntime* gRuntime = nullptr;
Module* gModule = nullptr;
const LanguageTexts* gTexts = nullptr;

const LanguageTexts& BuiltInTexts() {
  static const LanguageTexts kTexts;
  return kTexts;
}

}  // namespace

QtRuntime& QtRuntime::Instance() {
  if (gRuntime) return *gRuntime;
  if (!QCoreApplication::instance())
    throw std::logic_error("the Qt runtime of the controls needs a QCoreApplication first");
  gRuntime = new QtRuntime(gModule ? *gModule : Module::Default(),
                           gTexts ? *gTexts : BuiltInTexts());
  // The loop's timers and notifier belong to the application: the runtime goes with it.
  qAddPostRoutine(&QtRuntime::Destroy);
  return *gRuntime;
}

void QtRuntime::Setup(Module& module, const LanguageTexts& texts) {
  if (gRuntime)
    throw std::logic_error("the Qt runtime of the controls is already made: set it up before the first control");
  gModule = &module;
  gTexts = &texts;
}

bool QtRuntime::Made() noexcept { return gRuntime != nullptr; }

void QtRuntime::Destroy() {
  delete gRuntime;
  gRuntime = nullptr;
  // A later application starts again from the defaults, unless set up anew.
  gModule = nullptr;
  gTexts = nullptr;
}

}  // namespace tarvik::qt
