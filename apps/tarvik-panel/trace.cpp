#include "trace.h"

#include <cmath>
#include <utility>

#include "value_text.h"

namespace tarvik::panel {
namespace {

// Report numbers are doubles at the messenger's interface; the platform's are whole.
Json NumberJson(double n) {
  if (std::isfinite(n) && std::trunc(n) == n && std::abs(n) < 9.0e15)
    return Json(static_cast<std::int64_t>(n));
  return Json(n);
}

}  // namespace

Tracer::Tracer(const EventLoop& loop, std::ostream* out) : loop_(loop), out_(out) {}

void Tracer::setLogRoot(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  logRoot_ = std::move(folder);
}

std::string Tracer::logFileText(const std::string& path) const {
  if (!logRoot_.empty() && path.size() > logRoot_.size() &&
      path.compare(0, logRoot_.size(), logRoot_) == 0 &&
      (path[logRoot_.size()] == '/' || logRoot_ == "/"))
    return path.substr(logRoot_.size() + (logRoot_ == "/" ? 0 : 1));
  return path;
}

const std::string& Tracer::current() const noexcept {
  static const std::string kNone;
  return stack_.empty() ? kNone : stack_.back();
}

void Tracer::emit(const std::string& control, std::string_view ev, const Json& fields) {
  if (!out_) return;
  Json line;
  line["t"] = loop_.now().count();
  line["c"] = control;
  line["ev"] = ev;
  for (const auto& [key, value] : fields.items()) line[key] = value;
  *out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  if (flushEach_) out_->flush();
}

void Tracer::flush() {
  if (out_) out_->flush();
}

Json Tracer::ErrorJson(const RuntimeError& e) {
  Json j;
  j["number"] = e.number();
  j["description"] = e.description();
  return j;
}

// ---------------------------------------------------------------------------
// Store

Variant TracedStore::WriteValue(const std::string& name, const Variant& value) {
  Json f;
  if (tracer_.on()) {
    f["name"] = name;
    f["value"] = ValueText(value);
  }
  if (auto it = faults_.write.find(name); it != faults_.write.end()) {
    if (tracer_.on()) {
      f["error"] = Tracer::ErrorJson(it->second);
      tracer_.emit(tracer_.current(), "pv.write", f);
    }
    throw it->second;
  }
  Variant status = screens().WriteValue(name, value);
  if (tracer_.on()) tracer_.emit(tracer_.current(), "pv.write", f);
  return status;
}

Variant TracedStore::ReadValue(const std::string& name) {
  Json f;
  if (tracer_.on()) f["name"] = name;
  if (auto it = faults_.read.find(name); it != faults_.read.end()) {
    if (tracer_.on()) {
      f["error"] = Tracer::ErrorJson(it->second);
      tracer_.emit(tracer_.current(), "pv.read", f);
    }
    throw it->second;
  }
  Variant value = screens().ReadValue(name);
  if (tracer_.on()) {
    f["value"] = ValueText(value);
    tracer_.emit(tracer_.current(), "pv.read", f);
  }
  return value;
}

// ---------------------------------------------------------------------------
// Log files

template <class F>
void TracedLogFiles::traced(const std::string& path, const std::string& line, F&& write) {
  try {
    write();
  } catch (const RuntimeError& e) {
    if (tracer_.on()) {
      Json f;
      f["file"] = tracer_.logFileText(path);
      f["line"] = line;
      f["error"] = Tracer::ErrorJson(e);
      tracer_.emit(tracer_.current(), "log", f);
    }
    throw;
  }
  if (tracer_.on()) {
    Json f;
    f["file"] = tracer_.logFileText(path);
    f["line"] = line;
    tracer_.emit(tracer_.current(), "log", f);
  }
}

void TracedLogFiles::startFresh(const std::string& path, const std::string& line) {
  traced(path, line, [&] { inner_->startFresh(path, line); });
}

void TracedLogFiles::append(const std::string& path, const std::string& line) {
  traced(path, line, [&] { inner_->append(path, line); });
}

// ---------------------------------------------------------------------------
// Messenger

void TracedMessenger::ErrMessage(double number, const std::string& description,
                                 const std::string& source, std::string reportText, bool first) {
  if (tracer_.on()) {
    Json f;
    f["number"] = NumberJson(number);
    f["description"] = description;
    f["source"] = source;
    f["text"] = reportText;
    f["first"] = first;
    tracer_.emit(tracer_.current(), "report", f);
  }
  if (inner_) inner_->ErrMessage(number, description, source, std::move(reportText), first);
}

// ---------------------------------------------------------------------------
// Device server objects

namespace {

// What the traced objects share: the trace, the class and the control that made them.
struct Origin {
  Tracer& tracer;
  std::string className;
  std::string control;

  void emit(std::string_view ev, const Json& f) const { tracer.emit(control, ev, f); }
  Json head() const {
    Json f;
    f["class"] = className;
    return f;
  }
  void released() const noexcept {
    try {
      if (tracer.on()) emit("device.release", head());
    } catch (...) {
      // A trace that cannot be written must not end the program in a destructor.
    }
  }
};

class TracedCommand : public DeviceCommand {
 public:
  TracedCommand(Origin origin, std::shared_ptr<ServerObject> inner)
      : origin_(std::move(origin)), inner_(std::move(inner)) {}
  ~TracedCommand() override {
    inner_.reset();
    origin_.released();
  }

 private:
  Origin origin_;
  std::shared_ptr<ServerObject> inner_;
};

class TracedDataAccess : public DeviceDataAccess {
 public:
  TracedDataAccess(Origin origin, std::shared_ptr<ServerObject> inner)
      : origin_(std::move(origin)), inner_(std::move(inner)) {}
  ~TracedDataAccess() override {
    inner_.reset();
    origin_.released();
  }

  void Start() override {
    try {
      CallStart(inner_);
    } catch (const RuntimeError& e) {
      if (on()) {
        Json f = origin_.head();
        f["error"] = Tracer::ErrorJson(e);
        origin_.emit("device.start", f);
      }
      throw;
    }
    if (on()) origin_.emit("device.start", origin_.head());
  }

  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override {
    Variant v;
    try {
      v = CallValueWithTimeout(inner_, item, timeout);
    } catch (const RuntimeError& e) {
      if (on()) origin_.emit("device.get", call(item, timeout, nullptr, &e));
      throw;
    }
    if (on()) origin_.emit("device.get", call(item, timeout, &v, nullptr));
    return v;
  }

  void PutValueWithTimeout(const std::string& item, int16_t timeout,
                           const Variant& value) override {
    try {
      CallPutValueWithTimeout(inner_, item, timeout, value);
    } catch (const RuntimeError& e) {
      if (on()) origin_.emit("device.put", call(item, timeout, &value, &e));
      throw;
    }
    if (on()) origin_.emit("device.put", call(item, timeout, &value, nullptr));
  }

 private:
  bool on() const { return origin_.tracer.on(); }
  static Json call(const std::string& item, int16_t timeout, const Variant* value,
                   const RuntimeError* error) {
    Json f;
    f["item"] = item;
    f["timeout"] = timeout;
    if (value) f["value"] = ValueText(*value);
    if (error) f["error"] = Tracer::ErrorJson(*error);
    return f;
  }

  Origin origin_;
  std::shared_ptr<ServerObject> inner_;
};

}  // namespace

void RegisterTracedClasses(ClassRegistry& target, const ClassRegistry& inner, Tracer& tracer) {
  for (const char* cls : {kCommandClass, kDataAccessClass}) {
    const bool dataAccess = std::string_view(cls) == kDataAccessClass;
    target.Register(cls,
                    [&inner, &tracer, cls,
                     dataAccess](const CreationContext& who) -> std::shared_ptr<ServerObject> {
                      Origin origin{tracer, cls, tracer.current()};
                      std::shared_ptr<ServerObject> object;
                      try {
                        object = inner.CreateObject(cls, who);
                      } catch (const RuntimeError& e) {
                        if (tracer.on()) {
                          Json f = origin.head();
                          f["error"] = Tracer::ErrorJson(e);
                          origin.emit("device.create", f);
                        }
                        throw;
                      }
                      if (tracer.on()) origin.emit("device.create", origin.head());
                      if (dataAccess)
                        return std::make_shared<TracedDataAccess>(std::move(origin),
                                                                  std::move(object));
                      return std::make_shared<TracedCommand>(std::move(origin), std::move(object));
                    });
  }
}

// ---------------------------------------------------------------------------
// Surface

void TracingObserver::textChanged(std::string_view element, const std::string& text) {
  if (!tracer_.on()) return;
  Json f;
  f["name"] = element;
  f["text"] = text;
  tracer_.emit(control_, "text", f);
}

void TracingObserver::fillChanged(std::string_view element, Color color) {
  if (!tracer_.on()) return;
  Json f;
  f["name"] = element;
  f["color"] = color;
  tracer_.emit(control_, "fill", f);
}

void TracingObserver::enabledChanged(std::string_view element, bool enabled) {
  if (!tracer_.on()) return;
  Json f;
  f["name"] = element;
  f["value"] = enabled;
  tracer_.emit(control_, "enabled", f);
}

void TracingObserver::eventStarted(std::string_view) { tracer_.enter(control_); }
void TracingObserver::eventEnded(std::string_view) { tracer_.leave(); }

}  // namespace tarvik::panel
