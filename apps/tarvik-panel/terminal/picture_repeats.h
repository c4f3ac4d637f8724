// A unit that stays down cycles for as long as it is down: attempts (connecting), a
// failure, the countdown (disturbed), attempts again, every 40 s or so. Unwatched, the
// view counts the pictures of that cycle instead of printing each: a picture of a link
// being retried that the control has already shown since it last was anything else
// (connected, off, destroyed) is printed on its 2nd, 4th, 8th ... showing, with its
// count. Anything else is printed each time and ends the cycle, so a unit that comes
// back always shows, and the first failure after it shows again in full.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "terminal/control_picture.h"

namespace tarvik::panel {

class PictureRepeats {
 public:
  // At most this many pictures of one cycle are remembered (a unit whose error text
  // keeps changing has new pictures all the time, and each of them is printed).
  static constexpr std::size_t kRemembered = 8;

  // `p` is about to be shown: 0 to leave it out, else the number of times it has been
  // shown in its cycle, this one included (1 for a picture that is new, or not one of
  // a cycle).
  int Count(const ControlPicture& p);

 private:
  struct Seen {
    ControlPicture picture;  // its status text left out
    int count = 0;
  };
  std::map<std::string, std::vector<Seen>> cycles_;  // by control
};

}  // namespace tarvik::panel
