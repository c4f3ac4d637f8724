// What the view shows of one control, taken from its surface.
#pragma once

#include <string>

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

// The lamp's colours by the link's state.
inline constexpr Color kLampOff = 0x000000;
inline constexpr Color kLampConnecting = 0x00FFFF;
inline constexpr Color kLampDisturbed = 0x0000C0;
inline constexpr Color kLampConnected = 0x008000;

ControlPicture PictureOf(const PanelControl& pc);
// "Aus", "Aufbau", "Gestoert", "Verbunden" for the lamp's colours, else the colour in hex.
std::string LampStateName(Color c);

// Whether two pictures mean the same: equal but perhaps for the status text, which also
// carries the clock (the time of the last probe, the countdown to the next attempt, the
// attempts left).
bool SameMeaning(const ControlPicture& a, const ControlPicture& b);

// Whether the picture is one of a link being tried again: connecting or disturbed.
bool Retrying(const ControlPicture& p);

}  // namespace tarvik::panel
