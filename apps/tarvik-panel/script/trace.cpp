#include "script/trace.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "script/value_text.h"
#include "platform/text.h"

namespace tarvik::panel {

void TraceLine::typed(const Variant& value) {
  // A variable read every tick mostly holds what it held at the last read.
  Tracer::Named* slot = std::exchange(tracer_.valueSlot_, nullptr);
  if (slot && slot->valueKept && slot->value.identical(value)) {
    buf_ += slot->valueText;
    return;
  }
  // Typed forms are plain ASCII but for the quotes and escapes of a text inside, so the
  // form goes straight into the line and is escaped only when it holds such a text.
  const std::size_t start = buf_.size();
  buf_ += '"';
  AppendValueText(buf_, value);
  const std::string_view form(buf_.data() + start + 1, buf_.size() - start - 1);
  if (AllPlain(form)) {
    buf_ += '"';
  } else {
    std::string& text = tracer_.valueText_;
    text.assign(form);
    buf_.truncate(start);
    AppendJsonString(buf_, text);
  }
  if (!slot) return;
  // Identical floating values can differ in their text (-0 and 0), arrays are compared
  // element by element: only the other scalars are kept.
  const VarType type = value.scalarType();
  slot->valueKept = !value.isArray() && type != VarType::Single && type != VarType::Double;
  if (slot->valueKept) {
    slot->value = value;
    slot->valueText.assign(buf_.data() + start, buf_.size() - start);
  }
}

TraceLine& TraceLine::number(std::string_view k, double value) {
  // Report numbers are doubles at the messenger's interface; the platform's are whole.
  if (std::isfinite(value) && std::trunc(value) == value && std::abs(value) < 9.0e15)
    return integer(k, static_cast<std::int64_t>(value));
  key(k);
  buf_ += nlohmann::json(value).dump();
  return *this;
}

TraceLine& TraceLine::error(const RuntimeError& e) {
  key("error");
  buf_ += "{\"number\":";
  buf_.appendInteger(e.number());
  buf_ += ",\"description\":";
  AppendJsonString(buf_, e.description());
  buf_ += '}';
  return *this;
}

Tracer::Tracer(const EventLoop& loop, std::ostream* out)
    : loop_(loop), out_(out), named_(kNamedSlots) {}

void Tracer::setLogRoot(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  logRoot_ = std::move(folder);
}

std::string_view Tracer::logFileText(std::string_view path) const {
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

void Tracer::newInstant(std::int64_t t) {
  constexpr std::string_view kStart = "{\"t\":";
  kStart.copy(timeText_, kStart.size());
  char* end = std::to_chars(timeText_ + kStart.size(), timeText_ + sizeof timeText_, t).ptr;
  timeLength_ = static_cast<std::size_t>(end - timeText_);
  lastTime_ = t;
}

TraceLine Tracer::line(std::string_view control, std::string_view ev) {
  start();
  // Lines of one control follow each other: its text is escaped when it changes.
  if (control == lastControl_) {
    buf_ += controlText_;
  } else {
    const std::size_t at = buf_.size();
    buf_ += ",\"c\":";
    AppendJsonString(buf_, control);
    buf_ += ",\"ev\":\"";
    controlText_.assign(buf_.data() + at, buf_.size() - at);
    lastControl_.assign(control);
  }
  buf_ += ev;  // the trace's own event names, which need no escapes
  buf_ += '"';
  return TraceLine(*this, buf_);
}

TraceLine Tracer::nameAfresh(Named& slot, std::string_view control, std::string_view ev,
                             std::string_view key, std::string_view name) {
  TraceLine l = line(control, ev);
  slot.valueKept = false;
  valueSlot_ = &slot;
  const std::size_t from = buf_.size() - ev.size() - 1;
  l.text(key, name);
  // The control's part is the one line() keeps.
  slot.text.assign(controlText_).append(buf_.data() + from, buf_.size() - from);
  slot.ev = ev.data();
  slot.evSize = ev.size();
  slot.key = key.data();
  slot.keySize = key.size();
  slot.name.assign(name);
  slot.control.assign(control);
  return l;
}

Tracer::~Tracer() {
  try {
    emit();
  } catch (...) {
    // A trace that cannot be written must not end the program in a destructor.
  }
}

void Tracer::emit() {
  // Straight to the stream's buffer, without the checks a formatted write makes; a short
  // write fails the stream as write() would.
  const auto n = static_cast<std::streamsize>(committed_);
  if (n && out_ && *out_ && out_->rdbuf()->sputn(buf_.data(), n) != n)
    out_->setstate(std::ios::badbit);
  buf_.dropFront(committed_);  // a line being built stays
  committed_ = 0;
  if (out_ && flushEach_) out_->flush();
}

void Tracer::flush() {
  emit();
  if (out_) out_->flush();
}

// ---------------------------------------------------------------------------
// Store

template <class Write>
Variant TracedStore::write(const std::string& name, const Variant& value, Write inner) {
  if (auto it = faults_.write.find(name); it != faults_.write.end()) {
    if (tracer_.on())
      tracer_.line(tracer_.current(), "pv.write")
          .text("name", name)
          .value("value", value)
          .error(it->second)
          .write();
    throw it->second;
  }
  Variant status = inner();
  if (tracer_.on())
    tracer_.line(tracer_.current(), "pv.write").text("name", name).value("value", value).write();
  return status;
}

template <class Read>
Variant TracedStore::read(const std::string& name, Read inner) {
  if (auto it = faults_.read.find(name); it != faults_.read.end()) {
    if (tracer_.on())
      tracer_.line(tracer_.current(), "pv.read").text("name", name).error(it->second).write();
    throw it->second;
  }
  Variant value = inner();
  if (tracer_.on())
    tracer_.named(tracer_.current(), "pv.read", "name", name).value("value", value).write();
  return value;
}

Variant TracedStore::WriteValue(const std::string& name, const Variant& value) {
  return write(name, value, [&] { return screens().WriteValue(name, value); });
}

Variant TracedStore::ReadValue(const std::string& name) {
  return read(name, [&] { return screens().ReadValue(name); });
}

Variant TracedStore::WriteVariable(const VariableName& name, const Variant& value) {
  return write(name.str(), value, [&] { return screens().WriteVariable(name, value); });
}

Variant TracedStore::ReadVariable(const VariableName& name) {
  return read(name.str(), [&] { return screens().ReadVariable(name); });
}

// ---------------------------------------------------------------------------
// Log files

template <class F>
void TracedLogFiles::traced(const std::string& path, const std::string& line, F&& write) {
  try {
    write();
  } catch (const RuntimeError& e) {
    if (tracer_.on())
      tracer_.line(tracer_.current(), "log")
          .text("file", tracer_.logFileText(path))
          .text("line", line)
          .error(e)
          .write();
    throw;
  }
  if (tracer_.on())
    tracer_.line(tracer_.current(), "log")
        .text("file", tracer_.logFileText(path))
        .text("line", line)
        .write();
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
  if (tracer_.on())
    tracer_.line(tracer_.current(), "report")
        .number("number", number)
        .text("description", description)
        .text("source", source)
        .text("text", reportText)
        .boolean("first", first)
        .write();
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

  // The line of `ev`, its class given.
  TraceLine line(std::string_view ev) const {
    return tracer.line(control, ev).text("class", className);
  }
  void released() const noexcept {
    try {
      if (tracer.on()) line("device.release").write();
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
      if (on()) origin_.line("device.start").error(e).write();
      throw;
    }
    if (on()) origin_.line("device.start").write();
  }

  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override {
    Variant v;
    try {
      v = CallValueWithTimeout(inner_, item, timeout);
    } catch (const RuntimeError& e) {
      if (on()) call("device.get", item, timeout, nullptr, &e);
      throw;
    }
    if (on()) call("device.get", item, timeout, &v, nullptr);
    return v;
  }

  void PutValueWithTimeout(const std::string& item, int16_t timeout,
                           const Variant& value) override {
    try {
      CallPutValueWithTimeout(inner_, item, timeout, value);
    } catch (const RuntimeError& e) {
      if (on()) call("device.put", item, timeout, &value, &e);
      throw;
    }
    if (on()) call("device.put", item, timeout, &value, nullptr);
  }

 private:
  bool on() const { return origin_.tracer.on(); }
  // The trace's line of one call, which has no class field.
  void call(std::string_view ev, const std::string& item, int16_t timeout, const Variant* value,
            const RuntimeError* error) const {
    TraceLine l = origin_.tracer.line(origin_.control, ev);
    l.text("item", item).integer("timeout", timeout);
    if (value) l.value("value", *value);
    if (error) l.error(*error);
    l.write();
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
                        if (tracer.on()) origin.line("device.create").error(e).write();
                        throw;
                      }
                      if (tracer.on()) origin.line("device.create").write();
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
  if (tracer_.on()) tracer_.line(control_, "text").text("name", element).text("text", text).write();
}

void TracingObserver::fillChanged(std::string_view element, Color color) {
  if (tracer_.on())
    tracer_.line(control_, "fill").text("name", element).integer("color", color).write();
}

void TracingObserver::enabledChanged(std::string_view element, bool enabled) {
  if (tracer_.on())
    tracer_.named(control_, "enabled", "name", element).boolean("value", enabled).write();
}

void TracingObserver::eventStarted(std::string_view) { tracer_.enter(control_); }
void TracingObserver::eventEnded(std::string_view) { tracer_.leave(); }

}  // namespace tarvik::panel
