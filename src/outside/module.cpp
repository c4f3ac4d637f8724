#include "tarvik/module.h"

#include <memory>
#include <stdexcept>

#include "platform/time_of_day_text.h"
#include "tarvik/library_folder.h"
#include "tarvik/runtime_error.h"

namespace tarvik {

std::locale UserLocale() {
  // The environment may name a locale that this machine lacks; the C locale stands in.
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

Module::Module()
    : storeFactory_([] { return std::make_unique<MemoryProcessVariables>(); }),
      messengerFactory_([] { return std::make_shared<StderrErrorMessenger>(); }),
      logFiles_(std::make_shared<DiskLogFiles>()),
      appPath_(LibraryFolder()),
      timeFormat_(UserLocale()),
      twentyFourHour_(HasTwentyFourHourClock(timeFormat_)) {}

void Module::SetTimeFormat(std::locale format) {
  twentyFourHour_ = HasTwentyFourHourClock(format);
  timeFormat_ = std::move(format);
}

Module& Module::Default() {
  static Module module;
  return module;
}

ProcessVariables& Module::GetProcessVariables() {
  if (!store_) {
    // A factory that throws leaves no store behind, so the next use tries again.
    if (storeFactory_) store_ = storeFactory_();
    if (!store_) throw RuntimeError(err::kCantCreateObject);
  }
  return *store_;
}

}  // namespace tarvik
