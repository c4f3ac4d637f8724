// The panel's trace: one JSON line per event at the control's interfaces (store, device
// server, log files, error messenger, surface), written by wrappers around those
// interfaces so that the control itself knows nothing of it. Every line carries the
// loop's time and the control on whose behalf the call was made.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "script/trace_buffer.h"
#include "tarvik/device_server.h"
#include "tarvik/error_messenger.h"
#include "tarvik/event_loop.h"
#include "tarvik/log_files.h"
#include "tarvik/process_variables.h"
#include "tarvik/runtime_error.h"
#include "tarvik/surface.h"

namespace tarvik::panel {

class Tracer;

// One line of the trace as it is written: t, c and ev first, then the fields in the
// order they are added, each as JSON straight into the tracer's buffer, so that a
// traced run builds no object per event. Make one with Tracer::Line, add its fields,
// then write() it; only one line is built at a time, and a line left unwritten (a
// field threw) is dropped by the next.
class TraceLine {
 public:
  // The fields are inlined where they are added, so that each key's length is known
  // there and the key is a few moves.
  [[gnu::always_inline]] TraceLine& Text(std::string_view key, std::string_view value) {
    this->Key(key);
    AppendJsonString(buf_, value);
    return *this;
  }
  // The value's typed form (see ValueText) as a JSON string.
  [[gnu::always_inline]] TraceLine& Value(std::string_view key, const Variant& value) {
    this->Key(key);
    Typed(value);
    return *this;
  }
  [[gnu::always_inline]] TraceLine& Integer(std::string_view key, std::int64_t value) {
    this->Key(key);
    buf_.AppendInteger(value);
    return *this;
  }
  // A report's number: whole numbers as integers, others as JSON reals.
  TraceLine& Number(std::string_view key, double value);
  [[gnu::always_inline]] TraceLine& Boolean(std::string_view key, bool value) {
    this->Key(key);
    buf_ += value ? std::string_view("true") : std::string_view("false");
    return *this;
  }
  // "error":{"number":N,"description":"..."}
  TraceLine& Error(const RuntimeError& e);
  // Ends the line and hands it to the tracer's output.
  [[gnu::always_inline]] inline void Write();

 private:
  friend class Tracer;
  TraceLine(Tracer& tracer, TraceBuffer& buffer) : tracer_(tracer), buf_(buffer) {}
  // The trace's own keys, which need no escapes; inline, so that a key's length is known
  // where it is written.
  [[gnu::always_inline]] void Key(std::string_view key) {
    char* p = buf_.Room(key.size() + 4);
    *p++ = ',';
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p++ = ':';
    buf_.SetEnd(p);
  }
  void Typed(const Variant& value);

  Tracer& tracer_;
  TraceBuffer& buf_;
};

class Tracer {
 public:
  // Writes to `out`, or nowhere when it is null (the wrappers still attribute calls).
  Tracer(const EventLoop& loop, std::ostream* out);
  // Hands the lines not yet written to the stream, which must still be there.
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  bool On() const noexcept { return out_ != nullptr; }

  // Log files are named relative to `folder` in the trace, so that a trace does not
  // depend on where a test keeps its files.
  void SetLogRoot(std::string folder);
  // `path` as the trace names it: a view into `path`.
  std::string_view LogFileText(std::string_view path) const;

  // The control on whose behalf the store, the log and the reporter are called now.
  // Handlers of different controls nest when one yields, so this is a stack; and they
  // interleave where one waits for its unit while others run, so each entry names the
  // control whose handler made it (CurrentStrandTag), and a control's calls find their
  // own entry, or else the host's (the one it was called from).
  void Enter(std::string control) { stack_.push_back({std::move(control), CurrentStrandTag()}); }
  void Leave();
  const std::string& Current() const noexcept;

  class Scope {
   public:
    Scope(Tracer& t, std::string control) : t_(t) { t_.Enter(std::move(control)); }
    ~Scope() { t_.Leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Tracer& t_;
  };

  // Starts the line of an event `ev` on behalf of `control` (see TraceLine).
  TraceLine Line(std::string_view control, std::string_view ev);
  // The same as line(control, ev).text(key, name), for the events that come every tick
  // with the same names (a variable read, a timer switched): the bytes after the time are
  // copied from the last such line where one is at hand, not escaped again, and so is the
  // text of a first value() that is identical to that line's. `ev` and `key` are the
  // trace's own words.
  [[gnu::always_inline]] TraceLine GetNamed(std::string_view control, std::string_view ev,
                                         std::string_view key, std::string_view name) {
    // The names live in the controls and the surface, so where a name lies finds its
    // slot; the controls' names are copies, told apart by their last letter.
    const auto at = [](std::string_view s) { return reinterpret_cast<std::uintptr_t>(s.data()); };
    const std::uintptr_t last = control.empty() ? 0 : static_cast<unsigned char>(control.back());
    Named& slot = named_[((at(name) >> 3) ^ (at(ev) >> 1) ^ (last * 7)) % kNamedSlots];
    const auto same = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
    };
    if (slot.ev != ev.data() || slot.evSize != ev.size() || slot.key != key.data() ||
        slot.keySize != key.size() || !same(slot.name, name) || !same(slot.control, control))
      return NameAfresh(slot, control, ev, key, name);
    Start();
    buf_ += slot.text;
    valueSlot_ = &slot;
    return TraceLine(*this, buf_);
  }
  // Lines reach the stream some tens of kilobytes at a time, and at flush() and the
  // tracer's end; flush() also flushes the stream.
  void Flush();
  // Every line to the stream at once, flushed (a trace of the real-time panel that
  // someone tails).
  void SetFlushEachLine(bool on) { flushEach_ = on; }

 private:
  friend class TraceLine;
  // Drops a line left unwritten and starts the next with its time.
  [[gnu::always_inline]] void Start() {
    buf_.Truncate(committed_);
    valueSlot_ = nullptr;
    // Most lines come in runs of the same instant: the line's start is made once per
    // instant, and copied whole (a copy of fixed size), of which its length is kept.
    const std::int64_t t = loop_.Now().count();
    if (t != lastTime_) NewInstant(t);
    char* p = buf_.Room(sizeof timeText_);
    std::memcpy(p, timeText_, sizeof timeText_);
    buf_.SetEnd(p + timeLength_);
  }
  void NewInstant(std::int64_t t);
  // The line in buf_ after `committed_` is complete.
  [[gnu::always_inline]] void Write() {
    committed_ = buf_.size();
    if (flushEach_ || committed_ >= kBatch) Emit();
  }
  // Hands the complete lines to the stream.
  void Emit();
  // The lines kept before they go to the stream: a call to the stream per batch, not per
  // line.
  static constexpr std::size_t kBatch = 64 * 1024;

  // A line's bytes from its control to its first field, kept by what they were made of.
  // The event's and the key's words are told by where they lie: a literal elsewhere with
  // the same words only makes a line of its own.
  struct Named {
    const char* ev = nullptr;
    std::size_t evSize = 0;
    const char* key = nullptr;
    std::size_t keySize = 0;
    std::string control;
    std::string name;
    std::string text;
    // The value of the last such line and its text, where its text follows from it.
    bool valueKept = false;
    Variant value;
    std::string valueText;
  };
  // Enough for the few repeating lines of a panel of tens of controls; beyond, lines that
  // meet in a slot take turns and are made afresh.
  static constexpr std::size_t kNamedSlots = 256;
  // named()'s line where `slot` holds another: made afresh and kept in the slot.
  TraceLine NameAfresh(Named& slot, std::string_view control, std::string_view ev,
                       std::string_view key, std::string_view name);

  const EventLoop& loop_;
  std::ostream* out_;
  bool flushEach_ = false;
  TraceBuffer buf_;            // whole lines not yet written, then the line being built
  std::size_t committed_ = 0;  // the bytes of buf_ that are whole lines
  std::string valueText_;      // a value's typed form on its way into a line
  std::string lastControl_;    // the control of the last line, and its text up to the event
  std::string controlText_ = R"(,"c":"","ev":")";
  std::int64_t lastTime_ = -1;  // the time of the last line, and its line's start
  char timeText_[32] = {};      // {"t": and the digits of any int64_t
  std::size_t timeLength_ = 0;
  std::vector<Named> named_;
  Named* valueSlot_ = nullptr;  // the slot of the line being built, for its value
  std::string logRoot_;
  struct Entry {
    std::string control;
    const void* strand;  // the handler's control that entered it; null: the host
  };
  std::vector<Entry> stack_;
};

[[gnu::always_inline]] inline void TraceLine::Write() {
  buf_ += "}\n";
  tracer_.Write();
}

// Store faults that `pv fail` sets: the control's every read or write of that variable
// fails with the error.
struct StoreFaults {
  std::map<std::string, RuntimeError> read;
  std::map<std::string, RuntimeError> write;
};

// The panel's store: variables in memory, the control's calls traced and subject to the
// faults. Other screens go to the memory directly, past the trace and the faults.
class TracedStore : public ProcessVariables {
 public:
  // `inner`: where the variables live (a broker's store); none: in the panel's memory.
  TracedStore(Tracer& tracer, const StoreFaults& faults,
              std::unique_ptr<ProcessVariables> inner = nullptr)
      : tracer_(tracer),
        faults_(faults),
        inner_(inner ? std::move(inner) : std::make_unique<MemoryProcessVariables>()) {}
  Variant WriteValue(const std::string& name, const Variant& value) override;
  Variant ReadValue(const std::string& name) override;
  // The control's calls: traced and faulted alike, and handed on by the kept name, so
  // that the store behind finds the variable as fast as without a trace.
  Variant WriteVariable(const VariableName& name, const Variant& value) override;
  Variant ReadVariable(const VariableName& name) override;
  // The variables as another screen sees them: past the faults and the trace.
  ProcessVariables& Screens() noexcept { return *inner_; }
  // Hears of each write of the controls that the store took, after its trace line, with
  // the store's status (the panel's metrics count served requests by it: a store that
  // left the write out says so with Boolean false); a read, which every tick makes, tells
  // no one.
  void WatchWrites(std::function<void(const std::string& name, const Variant& value,
                                      const Variant& status)>
                       watcher) {
    writeWatcher_ = std::move(watcher);
  }

 private:
  template <class Write>
  Variant GetWrite(const std::string& name, const Variant& value, Write inner);
  template <class Read>
  Variant GetRead(const std::string& name, Read inner);

  Tracer& tracer_;
  const StoreFaults& faults_;
  std::unique_ptr<ProcessVariables> inner_;
  std::function<void(const std::string&, const Variant&, const Variant&)> writeWatcher_;
};

class TracedLogFiles : public LogFiles {
 public:
  TracedLogFiles(Tracer& tracer, std::shared_ptr<LogFiles> inner)
      : tracer_(tracer), inner_(std::move(inner)) {}
  void StartFresh(const std::string& path, const std::string& line) override;
  void Append(const std::string& path, const std::string& line) override;

 private:
  template <class F>
  void Traced(const std::string& path, const std::string& line, F&& write);
  Tracer& tracer_;
  std::shared_ptr<LogFiles> inner_;
};

// Hands every report to the trace, then to `inner` (none in a scenario).
class TracedMessenger : public ErrorMessenger {
 public:
  TracedMessenger(Tracer& tracer, std::shared_ptr<ErrorMessenger> inner)
      : tracer_(tracer), inner_(std::move(inner)) {}
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override;

 private:
  Tracer& tracer_;
  std::shared_ptr<ErrorMessenger> inner_;
};

// Registers both server classes in `target` with factories that make the object through
// `inner` and wrap it: its calls are traced for the control that made it, and its
// release is traced when the last reference goes. `inner` must outlive `target`.
void RegisterTracedClasses(ClassRegistry& target, const ClassRegistry& inner, Tracer& tracer);

// One control's surface in the trace (text, fill, enabled) and the attribution of the
// events handed to it.
class TracingObserver : public SurfaceObserver {
 public:
  TracingObserver(Tracer& tracer, std::string control)
      : tracer_(tracer), control_(std::move(control)) {}
  void TextChanged(std::string_view element, const std::string& text) override;
  void FillChanged(std::string_view element, Color color) override;
  void EnabledChanged(std::string_view element, bool enabled) override;
  void EventStarted(std::string_view element) override;
  void EventEnded(std::string_view element) override;

 private:
  Tracer& tracer_;
  std::string control_;
};

}  // namespace tarvik::panel
