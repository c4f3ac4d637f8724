// What lives as long as the control library is loaded and is shared by all its
// controls: the process-variable store (made on first use), the error reporter's
// count and messenger, the device server's class registry (empty until a host registers
// its device server or the simulated units), the event log's file system, the
// application path and the system's time format. There is one default module
// per process; a test makes its own to get a fresh load of the library. The host owns a
// module it makes and keeps it beyond its last control; it is used on the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <string>

#include "tarvik/device_server.h"
#include "tarvik/error_messenger.h"
#include "tarvik/export.h"
#include "tarvik/log_files.h"
#include "tarvik/process_variables.h"

namespace tarvik {

// The error reporter's library-wide state.
struct ReporterState {
  std::shared_ptr<ErrorMessenger> messenger;  // made at the first report, never released
  int16_t FehlerAnzahl = 0;                   // reports handed over; stops at 32767
  std::string ZusatzText;                     // nothing in the control assigns these three
  bool ZusatzFlag = false;
  int32_t ZusatzNummer = 0;
};

class TARVIK_EXPORT Module {
 public:
  using StoreFactory = std::function<std::unique_ptr<ProcessVariables>()>;
  using MessengerFactory = std::function<std::shared_ptr<ErrorMessenger>()>;

  // A fresh load: no store yet (the factory makes a MemoryProcessVariables), count 0,
  // the stderr messenger factory, no server class registered (so Init fails to create
  // its objects until a host registers a device server, or RegisterSimulatedUnits), the
  // real log files, the library's folder as application path, the user's locale as the
  // time format.
  Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  static Module& Default();

  // The store, made by the store factory on first use and kept for the module's life.
  ProcessVariables& GetProcessVariables();
  // Replaces the factory; applies to a store not yet made.
  void SetStoreFactory(StoreFactory f) { storeFactory_ = std::move(f); }
  bool StoreMade() const noexcept { return store_ != nullptr; }

  ReporterState& Reporter() noexcept { return reporter_; }
  // The fixed factory of the error-message component (not looked up by name).
  const MessengerFactory& GetMessengerFactory() const noexcept { return messengerFactory_; }
  void SetMessengerFactory(MessengerFactory f) { messengerFactory_ = std::move(f); }

  ClassRegistry& Classes() noexcept { return classes_; }

  LogFiles& GetLogFiles() noexcept { return *logFiles_; }
  // Replaces the log's file system (the module keeps `files` alive).
  void SetLogFiles(std::shared_ptr<LogFiles> files) { logFiles_ = std::move(files); }

  // The folder of the loaded control library, or what a host set instead.
  const std::string& ApplicationPath() const noexcept { return appPath_; }
  void SetApplicationPath(std::string path) { appPath_ = std::move(path); }

  // The system's time format: the status line shows a time of day as %X of this locale
  // gives it. By default the user's locale (the environment's), or the C locale when that
  // cannot be loaded; tests and scenarios set the C locale so that their texts do not
  // depend on the machine. The log's stamp does not follow it.
  const std::locale& TimeFormat() const noexcept { return timeFormat_; }
  void SetTimeFormat(std::locale format);
  // Whether the time format is the C locale's 24-hour clock "hh:mm:ss", found when the
  // format is set, so that the status line's time need not ask the locale every time.
  bool TimeFormatIsTwentyFourHour() const noexcept { return twentyFourHour_; }

 private:
  StoreFactory storeFactory_;
  std::unique_ptr<ProcessVariables> store_;
  MessengerFactory messengerFactory_;
  ReporterState reporter_;
  ClassRegistry classes_;
  std::shared_ptr<LogFiles> logFiles_;
  std::string appPath_;
  std::locale timeFormat_;
  bool twentyFourHour_;
};

// The user's locale as the environment names it, or the C locale when this machine lacks
// that one: the system's time format of a fresh module.
TARVIK_EXPORT std::locale UserLocale();

}  // namespace tarvik
