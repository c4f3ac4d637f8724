// The real-time panel's view: each control's heading, lamp, the two caption and text
// lines and the Reset button, drawn again only when something on it changed; the error
// reports as they are handed over, a repeated one counted instead of printed again.
// On a terminal it uses colours; otherwise it prints plain lines.
//
// Unwatched (standard output is no terminal: a service's journal, a file) the view
// prints what changes in the meaning of a control, not in its clock: the status text
// alone (the time of the last probe, the countdown to the next attempt, the attempts
// left) draws nothing, and a unit that keeps failing its attempts shows each picture of
// its retries at its 1st, 2nd, 4th, 8th ... return (PictureRepeats), so that the output
// grows with the changes and not with the seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "panel/panel.h"
#include "terminal/control_picture.h"
#include "terminal/journal_stream.h"
#include "terminal/picture_repeats.h"

namespace tarvik::panel {

// Where the view prints and how: the operator's view (pictures, notes, problems) on
// one stream, the error reports on another, each with colours on a terminal and with
// priorities where it is the journal.
struct ViewStreams {
  std::ostream* view = nullptr;
  bool viewColour = false;
  bool viewJournal = false;
  std::ostream* reports = nullptr;
  bool reportColour = false;
  bool reportJournal = false;
  // Every change of a picture (a terminal), or the changes of its meaning (unwatched).
  bool everyChange = true;

  // Standard output and standard error as the panel finds them.
  static ViewStreams Standard();
};

class TerminalView {
 public:
  // Everything on `out`, every change drawn, no priorities.
  TerminalView(std::ostream& out, bool colour, const EventLoop& loop);
  TerminalView(const ViewStreams& streams, const EventLoop& loop);

  // Draws the controls whose picture changed since they were last drawn, looking only at
  // those whose surface told of a change since (their ChangeMark put them on the view's
  // list): a steady panel costs nothing, and a change costs its own control's picture.
  // The controls are the panel's, which only grow at the end; those that the view has
  // not seen yet are joined to its list (and drawn) first.
  void Draw(const std::vector<std::unique_ptr<PanelControl>>& controls);
  // The same, looking at every control: after a command, which may change what no
  // surface tells of (a control destroyed, captions in another language).
  void DrawAll(const std::vector<std::unique_ptr<PanelControl>>& controls);
  // `onChanged` hears when a control that the view knows changed while nothing else
  // waited to be drawn: whoever draws the view should Draw soon. It must not throw.
  void OnChanged(std::function<void()> onChanged) { changes_->OnFirst(std::move(onChanged)); }
  // Whether a control waits to be drawn.
  bool Waiting() const noexcept { return !changes_->empty(); }
  // A line of the panel itself: an answer, a served request.
  void Note(const std::string& text);
  // A command that was refused.
  void Problem(const std::string& text);
  // Text as it is, for help.
  void Raw(const std::string& text);

  // One report handed over to the panel's error-message component.
  void Report(double number, const std::string& description, const std::string& source,
              const std::string& text, bool first);
  // The component itself, for the module's messenger factory.
  std::shared_ptr<ErrorMessenger> Messenger();
  // The counts of the reports repeated since they were last shown.
  void Finish();

  // Whether descriptor `fd` (standard output by default) is a terminal that takes
  // colours (not NO_COLOR, not dumb).
  static bool ColourTerminal(int fd = 1);

 private:
  void Draw(const std::vector<std::unique_ptr<PanelControl>>& controls, bool all);
  void DrawIfChanged(const PanelControl& pc);
  std::string Stamp() const;
  void DrawOne(const ControlPicture& p, int count);
  std::string ViewPrefix(Priority p) const;
  void ReportLine(double number, const std::string& description, const std::string& source,
                  const std::string& text, int count);

  std::ostream& out_;
  bool colour_;
  bool journal_;
  std::ostream& reportOut_;
  bool reportColour_;
  bool reportJournal_;
  bool everyChange_;
  const EventLoop& loop_;
  std::map<std::string, ControlPicture> drawn_;
  PictureRepeats repeats_;
  // The controls that told of a change; the panel's controls before `joined_` are on it.
  std::shared_ptr<ChangeList> changes_ = std::make_shared<ChangeList>();
  std::size_t joined_ = 0;
  std::vector<std::size_t> taken_;  // the list's places being drawn, kept for its room
  struct Seen {
    std::string description;
    int count = 0;
    int shown = 0;  // the count last printed
  };
  // Keyed by number, source and the report's name text.
  std::map<std::tuple<double, std::string, std::string>, Seen> reports_;
};

}  // namespace tarvik::panel
