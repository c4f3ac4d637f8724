// The real-time panel's view: each control's heading, lamp, the two caption and text
// lines and the Reset button, drawn again only when something on it changed; the error
// reports as they are handed over, a repeated one counted instead of printed again.
// On a terminal it uses colours; otherwise it prints plain lines.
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

namespace tarvik::panel {

// What the view shows of one control.
struct ControlPicture {
  std::string name;
  bool gone = false;  // destroyed by the host
  std::string heading;
  Color lamp = 0;
  std::string commCaption, commText;
  std::string errorCaption, errorText;
  bool resetEnabled = false;
  bool operator==(const ControlPicture&) const = default;
};

ControlPicture PictureOf(const PanelControl& pc);
// "Aus", "Aufbau", "Gestoert", "Verbunden" for the lamp's colours, else the colour in hex.
std::string LampStateName(Color c);

class TerminalView {
 public:
  TerminalView(std::ostream& out, bool colour, const EventLoop& loop);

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

  // Whether standard output is a terminal that takes colours (not NO_COLOR, not dumb).
  static bool ColourTerminal();

 private:
  void Draw(const std::vector<std::unique_ptr<PanelControl>>& controls, bool all);
  void DrawIfChanged(const PanelControl& pc);
  std::string Stamp() const;
  void DrawOne(const ControlPicture& p);
  void ReportLine(double number, const std::string& description, const std::string& source,
                  const std::string& text, int count);

  std::ostream& out_;
  bool colour_;
  const EventLoop& loop_;
  std::map<std::string, ControlPicture> drawn_;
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
