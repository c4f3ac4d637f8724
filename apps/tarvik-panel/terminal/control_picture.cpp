/*
 * Copies what a control's surface shows into a plain ControlPicture, which can then be compared
 * without touching the control. The link's state is carried by the lamp colour alone, and
 * LampStateName and Retrying both read it from there.
 */
#include "terminal/control_picture.h"

#include <cstdio>

namespace tarvik::panel {

std::string LampStateName(Color c) {
  switch (c) {
    case kLampOff:
      return "Aus";
    case kLampConnecting:
      return "Aufbau";
    case kLampDisturbed:
      return "Gestoert";
    case kLampConnected:
      return "Verbunden";
    default: {
      char buf[16];
      // Pads to six digits: 0x80FF is written 0x0080FF.
      std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(c));
      return buf;
    }
  }
}

ControlPicture PictureOf(const PanelControl& pc) {
  ControlPicture p;
  p.name = pc.name;
  // The other fields keep their defaults, so lamp equals kLampOff here and gone must tell the two
  // apart.
  if (!pc.control) {
    p.gone = true;
    return p;
  }
  const Surface& s = pc.control->GetSurface();
  p.heading = s.Ueberschrift.Text();
  p.lamp = s.ShapeKomm.FillColor();
  p.commCaption = s.KommBeschriftung.Text();
  p.commText = s.KommText.Text();
  p.errorCaption = s.FehlerBeschriftung.Text();
  p.errorText = s.FehlerText.Text();
  p.resetEnabled = s.CommandReset.Enabled();
  return p;
}

bool SameMeaning(const ControlPicture& a, const ControlPicture& b) {
  return a.name == b.name && a.gone == b.gone && a.heading == b.heading && a.lamp == b.lamp &&
         a.commCaption == b.commCaption && a.errorCaption == b.errorCaption &&
         a.errorText == b.errorText && a.resetEnabled == b.resetEnabled;
}

bool Retrying(const ControlPicture& p) {
  return !p.gone && (p.lamp == kLampConnecting || p.lamp == kLampDisturbed);
}

}  // namespace tarvik::panel
