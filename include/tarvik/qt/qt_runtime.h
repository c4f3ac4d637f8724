// What the controls of a Qt host share: one loop on Qt's event loop, one module (the
// store, the devices, the log, the report count) and one table of language texts. A
// widget made by a form (a Qt Designer form, a QML scene) has no one to hand it these,
// so it takes them from the process's runtime. A host that wants its own store, devices
// or language sets the runtime up before its first control is made; one that does not
// gets the library's defaults: Module::Default() (the in-memory store, no device class
// registered) and the built-in texts.
#pragma once

#include "tarvik/language_texts.h"
#include "tarvik/module.h"
#include "tarvik/qt/export.h"
#include "tarvik/qt/qt_event_loop.h"

namespace tarvik::qt {

class TARVIK_QT_EXPORT QtRuntime {
 public:
  // The process's runtime, made at the first call (on Qt's thread, once a
  // QCoreApplication exists) with what Setup gave, or with the defaults. It lasts until
  // the application object is destroyed; the controls made on it go before that.
  static QtRuntime& Instance();
  // Names the module and the texts that the runtime will use; both must outlive the
  // application object. Throws std::logic_error once the runtime has been made, since
  // controls already made run on the old ones.
  static void Setup(Module& module, const LanguageTexts& texts);
  // Whether the runtime has been made.
  static bool Made() noexcept;

  QtEventLoop& Loop() noexcept { return loop_; }
  Module& GetModule() noexcept { return module_; }
  const LanguageTexts& Texts() const noexcept { return texts_; }

  QtRuntime(const QtRuntime&) = delete;
  QtRuntime& operator=(const QtRuntime&) = delete;

 private:
  QtRuntime(Module& module, const LanguageTexts& texts) : module_(module), texts_(texts) {}
  ~QtRuntime() = default;
  static void Destroy();

  QtEventLoop loop_;
  Module& module_;
  const LanguageTexts& texts_;
};

}  // namespace tarvik::qt
