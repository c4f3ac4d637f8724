// The real-time panel's view: each control's heading, lamp, the two caption and text
// lines and the Reset button, drawn again only when something on it changed; the error
// reports as they are handed over, a repeated one counted instead of printed again.
// On a terminal it uses colours; otherwise it prints plain lines.
#pragma once

#include <cstdint>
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
  // those whose surface told of a change since (ChangeMark): a steady panel costs a flag
  // per control, not a picture.
  void Draw(const std::vector<std::unique_ptr<PanelControl>>& controls);
  // The same, looking at every control: after a command, which may change what no
  // surface tells of (a control destroyed, captions in another language).
  void DrawAll(const std::vector<std::unique_ptr<PanelControl>>& controls);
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
  std::string Stamp() const;
  void DrawOne(const ControlPicture& p);
  void ReportLine(double number, const std::string& description, const std::string& source,
                  const std::string& text, int count);

  std::ostream& out_;
  bool colour_;
  const EventLoop& loop_;
  std::map<std::string, ControlPicture> drawn_;
  struct Seen {
    std::string description;
    int count = 0;
    int shown = 0;  // the count last printed
  };
  // Keyed by number, source and the report's name text.
  std::map<std::tuple<double, std::string, std::string>, Seen> reports_;
};

}  // namespace tarvik::panel
