/*
 * Builds JSON trace lines in one shared buffer and passes them to a stream in batches. The
 * wrappers for the store, the log files and the device objects call the object behind them first
 * and start their line once that call has returned or thrown, then rethrow any RuntimeError they
 * traced. The messenger's wrapper traces before it hands the report on. Store, log and messenger
 * lines take their control from the tracer's stack, which the surface observer fills for the
 * length of an event; device objects keep the control found there at their creation. A line counts
 * only after its Write, since starting another truncates the buffer back to the last finished one.
 */
#include "script/trace.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "script/value_text.h"
#include "platform/text.h"

namespace tarvik::panel {

// Appends the value as a quoted JSON string. Taking the slot and clearing it in one step means
// that only the first value of a line uses the kept text; a second value on the same line is
// always formatted.
void TraceLine::Typed(const Variant& value) {
  // A variable read every tick mostly holds what it held at the last read.
  Tracer::Named* slot = std::exchange(tracer_.valueSlot_, nullptr);
  if (slot && slot->valueKept && slot->value.Identical(value)) {
    buf_ += slot->valueText;
    return;
  }
  // Typed forms are plain ASCII but for the quotes and escapes of a text inside, so the
  // form goes straight into the line and is escaped only when it holds such a text.
  const std::size_t start = buf_.size();
  // The opening quote is written on the assumption that nothing needs escaping. If that proves
  // wrong, the buffer is cut back to `start` and the whole string is written again.
  buf_ += '"';
  AppendValueText(buf_, value);
  const std::string_view form(buf_.data() + start + 1, buf_.size() - start - 1);
  if (AllPlain(form)) {
    buf_ += '"';
  } else {
    // `form` points into buf_, so it is copied out before the truncation and the append that
    // overwrite those bytes.
    std::string& text = tracer_.valueText_;
    text.assign(form);
    buf_.Truncate(start);
    AppendJsonString(buf_, text);
  }
  if (!slot) return;
  // Identical floating values can differ in their text (-0 and 0), arrays are compared
  // element by element: only the other scalars are kept.
  const VarType type = value.ScalarType();
  slot->valueKept = !value.IsArray() && type != VarType::Single && type != VarType::Double;
  if (slot->valueKept) {
    slot->value = value;
    // The kept text includes both quotes, so a later hit can append it as it is.
    slot->valueText.assign(buf_.data() + start, buf_.size() - start);
  }
}

// 5.0 is written as 5 and 2.5 as 2.5. The bound lies just below 2^53 (about 9.007e15), so the cast
// to an integer is exact for each value that passes. NaN and infinities fail the first test and go
// to the JSON library, which writes them as null.
TraceLine& TraceLine::Number(std::string_view k, double value) {
  // Report numbers are doubles at the messenger's interface; the platform's are whole.
  if (std::isfinite(value) && std::trunc(value) == value && std::abs(value) < 9.0e15)
    return Integer(k, static_cast<std::int64_t>(value));
  Key(k);
  buf_ += nlohmann::json(value).dump();
  return *this;
}

TraceLine& TraceLine::Error(const RuntimeError& e) {
  Key("error");
  buf_ += "{\"number\":";
  buf_.AppendInteger(e.Number());
  buf_ += ",\"description\":";
  AppendJsonString(buf_, e.Description());
  buf_ += '}';
  return *this;
}

// The slots get their full number here and the vector is not resized later, so valueSlot_ can
// point into it.
Tracer::Tracer(const EventLoop& loop, std::ostream* out)
    : loop_(loop), out_(out), named_(kNamedSlots) {}

// Trailing slashes go, so "/tmp/run//" becomes "/tmp/run", but a lone "/" stays. LogFileText
// relies on this when it expects the separator right after the root.
void Tracer::SetLogRoot(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  logRoot_ = std::move(folder);
}

// With the root "/a/b", "/a/b/c.log" becomes "c.log", while "/a/bc/x.log" stays whole because the
// character after the prefix is no slash. The root "/" is its own separator, so nothing more is
// skipped and "/x.log" becomes "x.log". A path equal to the root, or any path with no root set,
// comes back unchanged.
std::string_view Tracer::LogFileText(std::string_view path) const {
  if (!logRoot_.empty() && path.size() > logRoot_.size() &&
      path.compare(0, logRoot_.size(), logRoot_) == 0 &&
      (path[logRoot_.size()] == '/' || logRoot_ == "/"))
    return path.substr(logRoot_.size() + (logRoot_ == "/" ? 0 : 1));
  return path;
}

// Searches from the innermost entry outwards, first for the running strand, then for the host's
// entries, and falls back to an empty name. The reference may point into the stack, so it must not
// be held across an Enter or Leave.
const std::string& Tracer::Current() const noexcept {
  static const std::string kNone;
  const void* const strand = CurrentStrandTag();
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (it->strand == strand) return it->control;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (it->strand == nullptr) return it->control;
  return kNone;
}

// Removes the innermost entry of the running strand, which need not be the top one: with A entered
// by strand 1 and then B by strand 2, a Leave on strand 1 takes out A and leaves B. It must
// therefore run on the strand that made the Enter; without a matching entry it does nothing.
void Tracer::Leave() {
  const void* const strand = CurrentStrandTag();
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->strand == strand) {
      // A reverse iterator's base() lies one element further on, so stepping once before the
      // conversion gives the forward iterator to this same entry.
      stack_.erase(std::next(it).base());
      return;
    }
  }
}

// The prefix takes 5 characters and an int64_t at most 20 with its sign, so the text fits the 32
// bytes and the conversion cannot run out of room. For t = 1500 the text is {"t":1500 and the
// length 9.
void Tracer::NewInstant(std::int64_t t) {
  constexpr std::string_view kStart = "{\"t\":";
  kStart.copy(timeText_, kStart.size());
  char* end = std::to_chars(timeText_ + kStart.size(), timeText_ + sizeof timeText_, t).ptr;
  timeLength_ = static_cast<std::size_t>(end - timeText_);
  lastTime_ = t;
}

// Leaves the line open after the event name, ready for fields. The initial controlText_ already
// matches the empty lastControl_, so even a first line with an empty control may take the short
// way.
TraceLine Tracer::Line(std::string_view control, std::string_view ev) {
  Start();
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

TraceLine Tracer::NameAfresh(Named& slot, std::string_view control, std::string_view ev,
                             std::string_view key, std::string_view name) {
  TraceLine l = Line(control, ev);
  // The kept value belonged to the slot's former line and must not be matched against this one.
  slot.valueKept = false;
  // Has to come after Line, because starting a line clears valueSlot_.
  valueSlot_ = &slot;
  // Line has just ended with the event name and its closing quote, so going back by that length
  // finds the name's first byte. It is kept as an offset because adding the field may move the
  // buffer.
  const std::size_t from = buf_.size() - ev.size() - 1;
  l.Text(key, name);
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
    Emit();
  } catch (...) {
    // A trace that cannot be written must not end the program in a destructor.
  }
}

// Only the committed bytes go out. They are dropped from the buffer even when the stream has
// already failed, so the buffer does not grow with lines that cannot be written.
void Tracer::Emit() {
  // Straight to the stream's buffer, without the checks a formatted write makes; a short
  // write fails the stream as write() would.
  const auto n = static_cast<std::streamsize>(committed_);
  if (n && out_ && *out_ && out_->rdbuf()->sputn(buf_.data(), n) != n)
    out_->setstate(std::ios::badbit);
  buf_.DropFront(committed_);  // a line being built stays
  committed_ = 0;
  if (out_ && flushEach_) out_->flush();
}

void Tracer::Flush() {
  Emit();
  if (out_) out_->flush();
}

// ---------------------------------------------------------------------------
// Store

template <class Write>
Variant TracedStore::GetWrite(const std::string& name, const Variant& value, Write inner) {
  // A set fault is met before the store is asked: the variable stays untouched, the write watcher
  // hears nothing, and the caller gets the same error that the line shows.
  if (auto it = faults_.write.find(name); it != faults_.write.end()) {
    if (tracer_.On())
      tracer_.Line(tracer_.Current(), "pv.write")
          .Text("name", name)
          .Value("value", value)
          .Error(it->second)
          .Write();
    throw it->second;
  }
  Variant status = inner();
  // The line is started after inner has returned, since only one line can be under construction
  // and anything traced inside the call would cut it off.
  if (tracer_.On())
    tracer_.Line(tracer_.Current(), "pv.write").Text("name", name).Value("value", value).Write();
  // Runs whether or not the trace is on.
  if (writeWatcher_) writeWatcher_(name, value, status);
  return status;
}

template <class Read>
Variant TracedStore::GetRead(const std::string& name, Read inner) {
  if (auto it = faults_.read.find(name); it != faults_.read.end()) {
    if (tracer_.On())
      tracer_.Line(tracer_.Current(), "pv.read").Text("name", name).Error(it->second).Write();
    throw it->second;
  }
  Variant value = inner();
  // The value is the first one on a named line, so an unchanged variable reuses both the line's
  // start and the value's text.
  if (tracer_.On())
    tracer_.GetNamed(tracer_.Current(), "pv.read", "name", name).Value("value", value).Write();
  return value;
}

Variant TracedStore::WriteValue(const std::string& name, const Variant& value) {
  return GetWrite(name, value, [&] { return Screens().WriteValue(name, value); });
}

Variant TracedStore::ReadValue(const std::string& name) {
  return GetRead(name, [&] { return Screens().ReadValue(name); });
}

// Faults, trace and watcher go by the plain text of the name, so a fault set for a variable hits
// this call and WriteValue alike.
Variant TracedStore::WriteVariable(const VariableName& name, const Variant& value) {
  return GetWrite(name.Str(), value, [&] { return Screens().WriteVariable(name, value); });
}

Variant TracedStore::ReadVariable(const VariableName& name) {
  return GetRead(name.Str(), [&] { return Screens().ReadVariable(name); });
}

// ---------------------------------------------------------------------------
// Log files

template <class F>
void TracedLogFiles::Traced(const std::string& path, const std::string& line, F&& write) {
  // The write comes first so that one line can tell its outcome: with an error field if it failed,
  // without one if it succeeded.
  try {
    write();
  } catch (const RuntimeError& e) {
    if (tracer_.On())
      tracer_.Line(tracer_.Current(), "log")
          .Text("file", tracer_.LogFileText(path))
          .Text("line", line)
          .Error(e)
          .Write();
    throw;
  }
  if (tracer_.On())
    tracer_.Line(tracer_.Current(), "log")
        .Text("file", tracer_.LogFileText(path))
        .Text("line", line)
        .Write();
}

void TracedLogFiles::StartFresh(const std::string& path, const std::string& line) {
  Traced(path, line, [&] { inner_->StartFresh(path, line); });
}

void TracedLogFiles::Append(const std::string& path, const std::string& line) {
  Traced(path, line, [&] { inner_->Append(path, line); });
}

// ---------------------------------------------------------------------------
// Messenger

void TracedMessenger::ErrMessage(double number, const std::string& description,
                                 const std::string& source, std::string reportText, bool first) {
  if (tracer_.On())
    tracer_.Line(tracer_.Current(), "report")
        .Number("number", number)
        .Text("description", description)
        .Text("source", source)
        .Text("text", reportText)
        .Boolean("first", first)
        .Write();
  // The text can be moved only here, after the line above has copied it into the buffer.
  if (inner_) inner_->ErrMessage(number, description, source, std::move(reportText), first);
}

// ---------------------------------------------------------------------------
// Device server objects

namespace {

// What the traced objects share: the trace, the class and the control that made them.
struct Origin {
  // Held by reference, so the tracer must outlive every object made through these factories.
  Tracer& tracer;
  std::string className;
  std::string control;

  // The line of `ev`, its class given.
  TraceLine Line(std::string_view ev) const {
    return tracer.Line(control, ev).Text("class", className);
  }
  // Called from destructors, hence noexcept with everything caught.
  void Released() const noexcept {
    try {
      if (tracer.On()) Line("device.release").Write();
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
    // Given up here rather than by the member's own destruction, which would come after this body:
    // whatever the inner object traces while it goes then precedes the release line.
    inner_.reset();
    origin_.Released();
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
    origin_.Released();
  }

  void Start() override {
    try {
      CallStart(inner_);
    } catch (const RuntimeError& e) {
      if (On()) origin_.Line("device.start").Error(e).Write();
      throw;
    }
    if (On()) origin_.Line("device.start").Write();
  }

  Variant ValueWithTimeout(const std::string& item, int16_t timeout) override {
    Variant v;
    try {
      v = CallValueWithTimeout(inner_, item, timeout);
    } catch (const RuntimeError& e) {
      // A failed read has no value to show, so the line carries only the error; a failed put below
      // shows both the value offered and the error.
      if (On()) Call("device.get", item, timeout, nullptr, &e);
      throw;
    }
    if (On()) Call("device.get", item, timeout, &v, nullptr);
    return v;
  }

  void PutValueWithTimeout(const std::string& item, int16_t timeout,
                           const Variant& value) override {
    try {
      CallPutValueWithTimeout(inner_, item, timeout, value);
    } catch (const RuntimeError& e) {
      if (On()) Call("device.put", item, timeout, &value, &e);
      throw;
    }
    if (On()) Call("device.put", item, timeout, &value, nullptr);
  }

 private:
  bool On() const { return origin_.tracer.On(); }
  // The trace's line of one call, which has no class field.
  void Call(std::string_view ev, const std::string& item, int16_t timeout, const Variant* value,
            const RuntimeError* error) const {
    TraceLine l = origin_.tracer.Line(origin_.control, ev);
    l.Text("item", item).Integer("timeout", timeout);
    if (value) l.Value("value", *value);
    if (error) l.Error(*error);
    l.Write();
  }

  Origin origin_;
  std::shared_ptr<ServerObject> inner_;
};

}  // namespace

void RegisterTracedClasses(ClassRegistry& target, const ClassRegistry& inner, Tracer& tracer) {
  for (const char* cls : {kCommandClass, kDataAccessClass}) {
    // Compares the text of the names, not their addresses.
    const bool dataAccess = std::string_view(cls) == kDataAccessClass;
    target.Register(cls,
                    [&inner, &tracer, cls,
                     dataAccess](const CreationContext& who) -> std::shared_ptr<ServerObject> {
                      // The control is copied now, so later calls and the release are traced under
                      // the creator even if another control is current by then.
                      Origin origin{tracer, cls, tracer.Current()};
                      std::shared_ptr<ServerObject> object;
                      try {
                        object = inner.CreateObject(cls, who);
                      } catch (const RuntimeError& e) {
                        if (tracer.On()) origin.Line("device.create").Error(e).Write();
                        throw;
                      }
                      // Written before the wrapper exists, so an object's create line always
                      // precedes its release line.
                      if (tracer.On()) origin.Line("device.create").Write();
                      if (dataAccess)
                        return std::make_shared<TracedDataAccess>(std::move(origin),
                                                                  std::move(object));
                      return std::make_shared<TracedCommand>(std::move(origin), std::move(object));
                    });
  }
}

// ---------------------------------------------------------------------------
// Surface

void TracingObserver::TextChanged(std::string_view element, const std::string& text) {
  if (tracer_.On()) tracer_.Line(control_, "text").Text("name", element).Text("text", text).Write();
}

void TracingObserver::FillChanged(std::string_view element, Color color) {
  if (tracer_.On())
    tracer_.Line(control_, "fill").Text("name", element).Integer("color", color).Write();
}

void TracingObserver::EnabledChanged(std::string_view element, bool enabled) {
  if (tracer_.On())
    tracer_.GetNamed(control_, "enabled", "name", element).Boolean("value", enabled).Write();
}

// The attribution serves the trace's lines alone (whether it writes is fixed when it is
// made): a panel without a trace keeps none, and its ticks pay nothing for it.
void TracingObserver::EventStarted(std::string_view) {
  // From here until EventEnded, Current() on this strand gives this control, unless a nested Enter
  // on the strand covers it.
  if (tracer_.On()) tracer_.Enter(control_);
}
void TracingObserver::EventEnded(std::string_view) {
  if (tracer_.On()) tracer_.Leave();
}

}  // namespace tarvik::panel
