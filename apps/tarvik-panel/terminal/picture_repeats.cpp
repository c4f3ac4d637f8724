/*
 * Keeps, per control, the pictures of its current retry cycle with their counts, and lets a repeat
 * through when its count is a power of two.
 */
#include "terminal/picture_repeats.h"

#include <algorithm>

namespace tarvik::panel {
namespace {

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

int PictureRepeats::Count(const ControlPicture& p) {
  if (!Retrying(p)) {
    cycles_.erase(p.name);
    return 1;
  }
  std::vector<Seen>& cycle = cycles_[p.name];
  auto it = std::find_if(cycle.begin(), cycle.end(),
                         [&p](const Seen& s) { return SameMeaning(s.picture, p); });
  if (it == cycle.end()) {
    // The oldest goes; should it come back, it counts from 1 again.
    if (cycle.size() >= kRemembered) cycle.erase(cycle.begin());
    Seen seen{p, 1};
    seen.picture.commText.clear();
    cycle.push_back(std::move(seen));
    return 1;
  }
  ++it->count;
  return IsPowerOfTwo(it->count) ? it->count : 0;
}

}  // namespace tarvik::panel
