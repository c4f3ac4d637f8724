// The device communication server through which the glue unit is reached: objects
// created by class name, whose members the control calls by name at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tarvik/event_loop.h"
#include "tarvik/export.h"
#include "tarvik/variant.h"

namespace tarvik {

inline constexpr const char* kCommandClass = "KPXServer.KpxCommand.1";
inline constexpr const char* kDataAccessClass = "KPXServer.KpxDataAccess.1";

// Any object a server class hands out. The control holds it by reference and releases
// it by dropping the reference.
class DeviceDataAccess;
class TARVIK_EXPORT ServerObject {
 public:
  virtual ~ServerObject() = default;
  // This object as a data-access object, or null: how a late-bound call finds the
  // members at once, without asking the run-time types at every probe.
  virtual DeviceDataAccess* DataAccess() noexcept { return nullptr; }
};

// The command object: created and released, none of its members is called.
class TARVIK_EXPORT DeviceCommand : public ServerObject {};

// The data-access object: named items, read and written with a timeout. The unit of
// the timeout belongs to the server (seconds for the servers of this project). Every
// failure is a RuntimeError. Its control holds it (shared) from Init to the teardown
// and calls it on the loop's thread; every call returns within its timeout.
class TARVIK_EXPORT DeviceDataAccess : public ServerObject {
 public:
  DeviceDataAccess* DataAccess() noexcept override { return this; }
  virtual void Start() = 0;
  virtual Variant ValueWithTimeout(const std::string& item, int16_t timeout) = 0;
  virtual void PutValueWithTimeout(const std::string& item, int16_t timeout,
                                   const Variant& value) = 0;
};

// The late-bound calls the control makes on a held object: error 91 when it holds no
// object, 438 when the object has no such member.
TARVIK_EXPORT void CallStart(const std::shared_ptr<ServerObject>& object);
TARVIK_EXPORT Variant CallValueWithTimeout(const std::shared_ptr<ServerObject>& object,
                                           const std::string& item, int16_t timeout);
TARVIK_EXPORT void CallPutValueWithTimeout(const std::shared_ptr<ServerObject>& object,
                                           const std::string& item, int16_t timeout,
                                           const Variant& value);

// Who asks for a server object: the creating control's Init arguments, so that a server
// can give each unit its own device (address, register map, simulated unit).
struct CreationContext {
  int16_t unit = 0;          // the control's Nummer
  int16_t machineIndex = 0;  // its AktuelleMaschine
  std::string designation;   // its MaschinenBezeichnung
  // The control's loop, through which a server that blocks on a device hands its calls
  // to a lane (EventLoop::CallOutside); null when no control asks.
  EventLoop* loop = nullptr;
};

// The classes that can be created by name on this machine. Owned by the module; a host
// registers its server before the controls' Init, on the loop's thread.
class TARVIK_EXPORT ClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<ServerObject>(const CreationContext&)>;
  void Register(const std::string& className, Factory factory);
  void Unregister(const std::string& className);
  // Whether `className` has a factory. The library's own checks use it; it is not
  // exported, a host learns the same from CreateObject.
  TARVIK_NO_EXPORT bool IsRegistered(const std::string& className) const;
  // A new object of the class; error 429 when it is not registered or its factory fails.
  std::shared_ptr<ServerObject> CreateObject(const std::string& className,
                                             const CreationContext& who = {}) const;

 private:
  std::map<std::string, Factory> classes_;
};

}  // namespace tarvik
