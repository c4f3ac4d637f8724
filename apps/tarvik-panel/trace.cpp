/*
 * Writes a trace of what the controls do, one JSON object per line, by wrapping the store, the log
 * files, the messenger and the device server objects and by observing the surface. Each wrapper
 * calls the real thing and records the outcome, rethrowing a failure after its line. A line starts
 * in Tracer::line(), gains fields through the chained TraceLine calls and goes out with write();
 * all lines share the tracer's one buffer, so one must be written before the next begins. The
 * observer's enter and leave around events decide which control current() names for the wrappers'
 * lines.
 */
#include "trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "tarvik/text.h"
#include "value_text.h"

namespace tarvik::panel {
namespace {

// The bytes that stand for themselves in a JSON string: printable ASCII but the quote
// and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain, since JSON does not require it to be escaped; bytes from 0x80 up do not,
  // so that they reach the UTF-8 check.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Whether all eight bytes of `w` are plain, tested on the word at once: names and values
// of the trace are mostly plain ASCII of some 30 bytes, a handful of words.
constexpr bool PlainWord(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  // A byte's high bit is left set where the byte is zero (exact for whether any is).
  const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // Subtracting 0x20 from a byte below it borrows and sets its high bit: 0x1F becomes 0xFF, while
  // 0x41 becomes 0x21. A borrow can disturb only bytes above one that really is below 0x20, so the
  // answer for the whole word stays right.
  const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;  // a byte below 0x20
  // XOR with a word full of quotes turns each quote byte into zero (0x22 ^ 0x22), which zeroByte
  // then finds; the backslash works the same way. Bytes from 0x80 up are refused by their own high
  // bit.
  return ((w & kHighs) | control | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\'))) == 0;
}

// Where the first byte of `value` at or after `i` that is not plain lies (its size if none).
std::size_t PlainUntil(std::string_view value, std::size_t i) {
  // Whole words are skipped while plain; the word that fails, or a tail shorter than 8, is left to
  // the byte loop below, which finds the exact place. The copy through memcpy allows any
  // alignment.
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, value.data() + i, 8);
    if (!PlainWord(w)) break;
  }
  while (i < value.size() && kPlain[static_cast<unsigned char>(value[i])]) ++i;
  return i;
}

void AppendEscaped(TraceBuffer& out, std::string_view value, std::size_t i);

void AppendJsonString(TraceBuffer& out, std::string_view value) {
  // The usual case needs one reservation and one copy: the bytes plus two quotes, so "abc" takes
  // 5. Only a value with something to escape takes the slower path.
  const std::size_t plain = PlainUntil(value, 0);
  if (plain < value.size()) return AppendEscaped(out, value, plain);
  char* p = out.room(value.size() + 2);
  *p++ = '"';
  std::memcpy(p, value.data(), value.size());
  p += value.size();
  *p++ = '"';
  out.setEnd(p);
}

// `value` as a JSON string whose first byte to escape is at `first`.
void AppendEscaped(TraceBuffer& out, std::string_view value, std::size_t first) {
  // Remembered so that everything written for this value can be taken back if invalid UTF-8 turns
  // up later in it.
  const std::size_t start = out.size();
  out.append('"');
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < value.size();) {
    // The caller has already scanned up to `first`, so the first run is taken from it without a
    // second scan.
    const std::size_t run = i < first ? first : PlainUntil(value, i);
    out.append(value.substr(i, run - i));
    i = run;
    if (i == value.size()) break;
    const char c = value[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t n = Utf8SequenceLength(value, i);
      if (n == 0) {
        // A length of 0 means the bytes here are no valid UTF-8. The partial string is dropped and
        // the library writes the whole value again, with U+FFFD in place of bad bytes; its output
        // has its own quotes, hence the return before the closing one.
        out.truncate(start);
        out.append(nlohmann::json(std::string(value))
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
      }
      out.append(value.substr(i, n));
      i += n;
      continue;
    }
    // The escapes that have a letter of their own, else \u00XX.
    static constexpr std::pair<char, char> kLetters[] = {
        {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
    const auto* letter = std::find_if(std::begin(kLetters), std::end(kLetters),
                                      [c](const auto& l) { return l.first == c; });
    out.append('\\');
    if (letter != std::end(kLetters)) {
      out.append(letter->second);
    } else {
      out.append("u00");
      out.append(kHex[(c >> 4) & 0xF]);
      out.append(kHex[c & 0xF]);
    }
    ++i;
  }
  out.append('"');
}

void AppendInteger(TraceBuffer& out, std::int64_t v) {
  char* p = out.room(20);  // the digits of any int64_t, with its sign
  out.setEnd(std::to_chars(p, p + 20, v).ptr);
}

}  // namespace

TraceLine& TraceLine::text(std::string_view k, std::string_view value) {
  key(k);
  AppendJsonString(buf_, value);
  return *this;
}

TraceLine& TraceLine::value(std::string_view k, const Variant& value) {
  // One scratch string serves all values to keep its memory between lines. Reusing it for the next
  // field is fine because text() has copied it into the buffer by then.
  std::string& text = tracer_.valueText_;
  text.clear();
  AppendValueText(text, value);
  return this->text(k, text);
}

TraceLine& TraceLine::integer(std::string_view k, std::int64_t value) {
  key(k);
  AppendInteger(buf_, value);
  return *this;
}

TraceLine& TraceLine::number(std::string_view k, double value) {
  // Report numbers are doubles at the messenger's interface; the platform's are whole.
  if (std::isfinite(value) && std::trunc(value) == value && std::abs(value) < 9.0e15)
    return integer(k, static_cast<std::int64_t>(value));
  key(k);
  // The library writes null for NaN and the infinities, so the line stays valid JSON.
  buf_.append(nlohmann::json(value).dump());
  return *this;
}

TraceLine& TraceLine::boolean(std::string_view k, bool value) {
  key(k);
  buf_.append(value ? std::string_view("true") : std::string_view("false"));
  return *this;
}

TraceLine& TraceLine::error(const RuntimeError& e) {
  key("error");
  buf_.append("{\"number\":");
  AppendInteger(buf_, e.number());
  buf_.append(",\"description\":");
  AppendJsonString(buf_, e.description());
  buf_.append('}');
  return *this;
}

// The comma is written without a check, which works because Tracer::line() has already put t, c
// and ev in front. The room is the key plus four bytes: comma, two quotes and colon.
void TraceLine::key(std::string_view k) {
  // The trace's own keys, which need no escapes.
  char* p = buf_.room(k.size() + 4);
  *p++ = ',';
  *p++ = '"';
  std::memcpy(p, k.data(), k.size());
  p += k.size();
  *p++ = '"';
  *p++ = ':';
  buf_.setEnd(p);
}

// Ends the chain: it closes the object and hands the buffer to the tracer, which empties it, so no
// field may be added afterwards.
void TraceLine::write() {
  buf_.append("}\n");
  tracer_.write();
}

Tracer::Tracer(const EventLoop& loop, std::ostream* out) : loop_(loop), out_(out) {}

void Tracer::setLogRoot(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/var/log//" is kept as "/var/log", but a lone "/" stays, as logFileText treats that root on
  // its own.
  logRoot_ = std::move(folder);
}

std::string_view Tracer::logFileText(std::string_view path) const {
  // The prefix must end at a folder boundary: under "/var/log", "/var/log/a.txt" gives "a.txt",
  // while "/var/logs/a.txt" stays whole. With root "/" that slash is the root itself, so "/a.txt"
  // loses just one character. The result is a view into `path` and lives no longer than it.
  if (!logRoot_.empty() && path.size() > logRoot_.size() &&
      path.compare(0, logRoot_.size(), logRoot_) == 0 &&
      (path[logRoot_.size()] == '/' || logRoot_ == "/"))
    return path.substr(logRoot_.size() + (logRoot_ == "/" ? 0 : 1));
  return path;
}

const std::string& Tracer::current() const noexcept {
  // The return is a reference, so having no control at work needs a string that outlives the call.
  static const std::string kNone;
  return stack_.empty() ? kNone : stack_.back();
}

TraceLine Tracer::line(std::string_view control, std::string_view ev) {
  // A chain cut short by an exception before its write() leaves its bytes behind; without this
  // they would run into the new line.
  buf_.truncate(committed_);  // a line left unwritten
  // Most lines come in runs of the same instant: the digits are made once per instant.
  const std::int64_t t = loop_.now().count();
  if (t != lastTime_) {
    timeLength_ = static_cast<std::size_t>(
        std::to_chars(timeText_, timeText_ + sizeof timeText_, t).ptr - timeText_);
    lastTime_ = t;
  }
  buf_.append("{\"t\":");
  buf_.append(std::string_view(timeText_, timeLength_));
  buf_.append(",\"c\":");
  AppendJsonString(buf_, control);
  // The trace's own event names, which need no escapes.
  char* p = buf_.room(ev.size() + 8);
  // The literal is 7 bytes and the closing quote one more, which is the 8 reserved beyond the
  // name.
  std::memcpy(p, ",\"ev\":\"", 7);
  p += 7;
  std::memcpy(p, ev.data(), ev.size());
  p += ev.size();
  *p++ = '"';
  buf_.setEnd(p);
  return TraceLine(*this, buf_);
}

void Tracer::write() {
  // Without a stream the line is dropped, but the buffer is still cleared below so that it cannot
  // grow.
  if (out_) out_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  buf_.clear();
  committed_ = 0;
  if (out_ && flushEach_) out_->flush();
}

void Tracer::flush() {
  if (out_) out_->flush();
}

// ---------------------------------------------------------------------------
// Store

Variant TracedStore::WriteValue(const std::string& name, const Variant& value) {
  // A fault set for this name replaces the write: it is traced with the value and thrown, and the
  // screens are not reached.
  if (auto it = faults_.write.find(name); it != faults_.write.end()) {
    if (tracer_.on())
      tracer_.line(tracer_.current(), "pv.write")
          .text("name", name)
          .value("value", value)
          .error(it->second)
          .write();
    throw it->second;
  }
  Variant status = screens().WriteValue(name, value);
  // Traced after the screens have answered, so this line stands for a write that returned; it
  // carries the value written, not the status.
  if (tracer_.on())
    tracer_.line(tracer_.current(), "pv.write").text("name", name).value("value", value).write();
  return status;
}

Variant TracedStore::ReadValue(const std::string& name) {
  // As with writes, a fault comes instead of the read, so its line has an error and no value.
  if (auto it = faults_.read.find(name); it != faults_.read.end()) {
    if (tracer_.on())
      tracer_.line(tracer_.current(), "pv.read").text("name", name).error(it->second).write();
    throw it->second;
  }
  Variant value = screens().ReadValue(name);
  if (tracer_.on())
    tracer_.line(tracer_.current(), "pv.read").text("name", name).value("value", value).write();
  return value;
}

// ---------------------------------------------------------------------------
// Log files

template <class F>
void TracedLogFiles::traced(const std::string& path, const std::string& line, F&& write) {
  // The line is recorded once the outcome is known, with the error if there was one; the exception
  // goes on to the caller, who sees the same behaviour as without a trace.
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
  // The trace comes first because reportText is moved into the inner messenger afterwards. A null
  // inner messenger means that reports are only traced.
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
  // A copy of the name taken at creation: an object may be released while another control, or
  // none, is current, and its lines must still carry the one that made it.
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

// Adds no calls of its own; it holds the real object and records the release when the last
// reference to the wrapper goes.
class TracedCommand : public DeviceCommand {
 public:
  TracedCommand(Origin origin, std::shared_ptr<ServerObject> inner)
      : origin_(std::move(origin)), inner_(std::move(inner)) {}
  ~TracedCommand() override {
    // The inner object is let go before the line is written, so the release is recorded after
    // whatever its teardown does.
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
      // A failed read has no value to show, so the line gets the error alone; a failed write below
      // gives both the value and the error.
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
    // A named line, not a chain, because the value and the error are optional; the order of the
    // fields is fixed by the order of these calls.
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

// The factories keep references to `inner` and `tracer`, so both must outlive `target` and
// whatever objects it made. They must also be separate registries: a factory that looked up its
// class in `target` would find itself.
void RegisterTracedClasses(ClassRegistry& target, const ClassRegistry& inner, Tracer& tracer) {
  for (const char* cls : {kCommandClass, kDataAccessClass}) {
    const bool dataAccess = std::string_view(cls) == kDataAccessClass;
    target.Register(cls,
                    [&inner, &tracer, cls,
                     dataAccess](const CreationContext& who) -> std::shared_ptr<ServerObject> {
                      // Current control at the time of the creation, not of this registration; it
                      // is fixed before CreateObject so that a failure is recorded under it too.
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
  // Surface lines use the observer's own control and not current(), since a control's surface may
  // change while another one's event is running.
  if (tracer_.on()) tracer_.line(control_, "text").text("name", element).text("text", text).write();
}

void TracingObserver::fillChanged(std::string_view element, Color color) {
  if (tracer_.on())
    tracer_.line(control_, "fill").text("name", element).integer("color", color).write();
}

void TracingObserver::enabledChanged(std::string_view element, bool enabled) {
  if (tracer_.on())
    tracer_.line(control_, "enabled").text("name", element).boolean("value", enabled).write();
}

// Calls must pair up with eventEnded. When an event of one control sets off an event of another,
// the inner name is current until it ends, and then the outer one is again.
void TracingObserver::eventStarted(std::string_view) { tracer_.enter(control_); }
void TracingObserver::eventEnded(std::string_view) { tracer_.leave(); }

}  // namespace tarvik::panel
