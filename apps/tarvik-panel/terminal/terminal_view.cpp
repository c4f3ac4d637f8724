/*
 * Turns the state of the controls into terminal text or plain lines, and error reports into
 * counted lines. Draw first joins new controls to the change list, takes the places that changed,
 * and passes each control to DrawIfChanged, which compares its picture with the one stored under
 * its name and prints through DrawOne. Reports take a separate path, from the messenger through
 * Report to ReportLine, and Finish prints the counts still owed. Text that comes from controls
 * goes through PrintableText before it is written.
 */
#include "terminal/terminal_view.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/text.h"

namespace tarvik::panel {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kRed = "\x1b[31m";

// The lamp's own colour as a 24-bit terminal colour. Black would vanish on a dark
// terminal, so the dark lamp is drawn in grey.
std::string DiscColour(Color c) {
  // Red is the lowest byte: 0x0000FF gives 255;0;0 and 0xFF0000 gives 0;0;255.
  unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  if (c == 0) r = g = b = 0x60;
  return "\x1b[38;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m";
}

// to_chars writes the shortest digits that read back as the same double, whatever the locale, so
// 13.0 shows as "13" and 0.5 as "0.5"; 32 bytes hold any such result.
std::string NumberText(double n) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  return ec == std::errc() ? std::string(buf, end) : "?";
}

class ViewMessenger : public ErrorMessenger {
 public:
  explicit ViewMessenger(TerminalView& view) : view_(view) {}
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool first) override {
    view_.Report(number, description, source, reportText, first);
  }

 private:
  // Held by reference, so the view must outlive every messenger that Messenger() hands out, even
  // though those are shared pointers.
  TerminalView& view_;
};

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

ViewStreams ViewStreams::Standard() {
  ViewStreams s;
  s.view = &std::cout;
  s.viewColour = TerminalView::ColourTerminal(STDOUT_FILENO);
  s.viewJournal = IsJournalStream(STDOUT_FILENO);
  s.reports = &std::cerr;
  s.reportColour = TerminalView::ColourTerminal(STDERR_FILENO);
  s.reportJournal = IsJournalStream(STDERR_FILENO);
  // Depends on the terminal alone and not on colours: with NO_COLOR set, a terminal still gets
  // every change, as plain lines.
  s.everyChange = ::isatty(STDOUT_FILENO) != 0;
  return s;
}

TerminalView::TerminalView(std::ostream& out, bool colour, const EventLoop& loop)
    : TerminalView(ViewStreams{&out, colour, false, &out, colour, false, true}, loop) {}

// Both stream pointers are dereferenced here and kept as references, so neither may be null (their
// default) and both streams must outlive the view, as must the loop.
TerminalView::TerminalView(const ViewStreams& streams, const EventLoop& loop)
    : out_(*streams.view),
      colour_(streams.viewColour),
      journal_(streams.viewJournal),
      reportOut_(*streams.reports),
      reportColour_(streams.reportColour),
      reportJournal_(streams.reportJournal),
      everyChange_(streams.everyChange),
      loop_(loop) {}

bool TerminalView::ColourTerminal(int fd) {
  // Three conditions must hold: a terminal, NO_COLOR unset or empty, and TERM set to something
  // other than "dumb".
  if (!::isatty(fd)) return false;
  if (const char* nc = std::getenv("NO_COLOR"); nc && *nc) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

std::string TerminalView::Stamp() const { return TimeText(loop_.TimeOfDay()); }

void TerminalView::Draw(const std::vector<std::unique_ptr<PanelControl>>& controls) {
  Draw(controls, /*all=*/false);
}

void TerminalView::DrawAll(const std::vector<std::unique_ptr<PanelControl>>& controls) {
  Draw(controls, /*all=*/true);
}

void TerminalView::Draw(const std::vector<std::unique_ptr<PanelControl>>& controls, bool all) {
  // A control's place in the vector is its identity on the change list. With joined_ at 2 and five
  // controls, places 2, 3 and 4 are joined now; removing or reordering controls would make the
  // places point at the wrong ones.
  for (; joined_ < controls.size(); ++joined_) controls[joined_]->changes.Join(changes_, joined_);
  // Taken in both modes: when all controls are drawn the places are not needed, but the list must
  // still be emptied or Waiting() would go on reporting work.
  changes_->TakeInto(taken_);
  if (all) {
    for (const auto& pc : controls) {
      // The mark is taken before the picture is made, so that a change told of afterwards is not
      // cleared along with this one.
      pc->changes.Take();
      DrawIfChanged(*pc);
    }
  } else {
    // In the panel's order, as a look at every control would draw them.
    std::sort(taken_.begin(), taken_.end());
    for (std::size_t place : taken_) {
      if (place >= controls.size()) continue;
      controls[place]->changes.Take();
      DrawIfChanged(*controls[place]);
    }
  }
  out_.flush();
}

void TerminalView::DrawIfChanged(const PanelControl& pc) {
  ControlPicture p = PictureOf(pc);
  auto it = drawn_.find(p.name);
  // Watched, any difference counts; unwatched, only one that SameMeaning sees. A control with no
  // stored picture is always new.
  if (it != drawn_.end() && (everyChange_ ? it->second == p : SameMeaning(it->second, p))) return;
  const int count = everyChange_ ? 1 : repeats_.Count(p);
  if (count > 0) DrawOne(p, count);
  // Stored even when the count kept it from being printed, so the next comparison is with the
  // latest picture and not with the last one on the output.
  drawn_.insert_or_assign(p.name, std::move(p));
}

std::string TerminalView::ViewPrefix(Priority p) const {
  return journal_ ? PriorityPrefix(p) : std::string();
}

void TerminalView::DrawOne(const ControlPicture& p, int count) {
  const std::string t = Stamp();
  const std::string name = PrintableText(p.name);
  if (p.gone) {
    out_ << ViewPrefix(Priority::Notice) << t << " [" << name << "] destroyed\n";
    // A destroyed control has no lamp or texts worth showing, so one line closes it.
    return;
  }
  // The texts come from the control: a designation or a unit's answer could hold
  // control characters that would steer the terminal.
  const std::string heading = PrintableText(p.heading);
  const std::string commCaption = PrintableText(p.commCaption);
  const std::string commText = PrintableText(p.commText);
  const std::string errorCaption = PrintableText(p.errorCaption);
  const std::string errorText = PrintableText(p.errorText);
  const std::string state = LampStateName(p.lamp);
  if (!colour_) {
    // The priority follows the lamp, so that a journal filtered by level keeps disturbances as
    // warnings and connections as notices.
    const Priority priority = p.lamp == kLampDisturbed  ? Priority::Warning
                              : p.lamp == kLampConnected ? Priority::Notice
                                                         : Priority::Info;
    out_ << ViewPrefix(priority) << t << " [" << name << "] " << heading << " | lamp " << state
         << " | " << commCaption << ": " << commText << " | " << errorCaption << ": " << errorText
         << " | Reset " << (p.resetEnabled ? "enabled" : "disabled");
    if (count > 1) out_ << "  x" << count;
    out_ << '\n';
    return;
  }
  // The lines below the heading are indented by the width of the time stamp.
  const std::string pad(t.size(), ' ');
  out_ << kDim << t << kReset << " " << kBold << "[" << name << "] " << heading << kReset << "  "
       << (p.resetEnabled ? kBold : kDim) << "[Reset]" << kReset << '\n';
  // The lamp's disc, a space and the state padded to 10 take 12 columns, the same as the 12 blanks
  // of the error line, so both captions align. "connected" has 9 letters and gets one blank; a
  // state of 10 or more gets one too and shifts its caption.
  out_ << pad << "   " << DiscColour(p.lamp) << "\u25CF" << kReset << " " << state
       << std::string(state.size() < 10 ? 10 - state.size() : 1, ' ') << kDim << commCaption
       << kReset << "  " << commText << '\n';
  out_ << pad << "   " << std::string(12, ' ') << kDim << errorCaption << kReset << "  "
       << (errorText.empty() ? "" : kRed) << errorText << kReset << '\n';
}

void TerminalView::Note(const std::string& text) {
  out_ << ViewPrefix(Priority::Info) << Stamp() << " " << PrintableText(text) << '\n';
  out_.flush();
}

void TerminalView::Problem(const std::string& text) {
  if (colour_)
    out_ << kRed << "? " << PrintableText(text) << kReset << '\n';
  else
    out_ << ViewPrefix(Priority::Warning) << "? " << PrintableText(text) << '\n';
  out_.flush();
}

// Written byte for byte, with no stamp, priority or PrintableText, so text from a control does not
// belong here.
void TerminalView::Raw(const std::string& text) {
  out_ << text;
  out_.flush();
}

void TerminalView::ReportLine(double number, const std::string& description,
                              const std::string& source, const std::string& text, int count) {
  // The view's own lines go first: a report on another stream must not overtake them.
  out_.flush();
  reportOut_ << (reportJournal_ ? PriorityPrefix(Priority::Error) : std::string()) << Stamp()
             << " " << (reportColour_ ? kRed : "") << "! error " << NumberText(number) << " "
             << PrintableText(description) << " (" << PrintableText(source) << ") "
             << PrintableText(text) << (reportColour_ ? kReset : "");
  if (count > 1) reportOut_ << "  x" << count;
  reportOut_ << '\n';
  reportOut_.flush();
}

// A report that repeats (a failing step of the tick, once a second) is shown the first
// time and then only when its count doubles, so that a lasting fault never floods.
void TerminalView::Report(double number, const std::string& description, const std::string& source,
                          const std::string& text, bool /*first*/) {
  // The description is not part of the key: reports that differ only in it share one count, and
  // the latest description is the one printed.
  Seen& seen = reports_[{number, source, text}];
  seen.description = description;
  ++seen.count;
  if (!IsPowerOfTwo(seen.count)) return;
  // Remembered for Finish: after five equal reports, counts 1, 2 and 4 were printed and shown is
  // 4.
  seen.shown = seen.count;
  ReportLine(number, description, source, text, seen.count);
}

std::shared_ptr<ErrorMessenger> TerminalView::Messenger() {
  return std::make_shared<ViewMessenger>(*this);
}

void TerminalView::Finish() {
  for (auto& [key, seen] : reports_) {
    // Five reports with 4 shown give one last line with x5. Since shown then catches up, a second
    // call prints nothing new.
    if (seen.count == seen.shown) continue;
    ReportLine(std::get<0>(key), seen.description, std::get<1>(key), std::get<2>(key), seen.count);
    seen.shown = seen.count;
  }
}

}  // namespace tarvik::panel
