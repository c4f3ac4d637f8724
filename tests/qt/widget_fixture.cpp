/*
 * Reads back what a test left behind: unit 2's process variables and last log line, and pixels of
 * a rendered image.
 */
#include "widget_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvik::qt {

Variant TestModule::Pv(const std::string& suffix) const {
  return store->values.ReadValue(ProcessVariableName("M1", 2, suffix));
}

std::string TestModule::LastLogLine() const {
  std::ifstream in(tempDir + "/OcxHotMelt_M1_2.log", std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  // getline removes only the LF, and binary mode keeps the CR.
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

QColor CentrePixel(const QImage& image, const QRect& r) {
  // Halves round down: x 10 with width 5 gives column 12.
  return image.pixelColor(r.x() + r.width() / 2, r.y() + r.height() / 2);
}

int LeftmostInk(const QImage& image, const QRect& band, const QColor& background) {
  // QRect's right() and bottom() still lie inside the band, hence <=.
  for (int x = band.left(); x <= band.right(); ++x)
    for (int y = band.top(); y <= band.bottom(); ++y)
      if (image.pixelColor(x, y) != background) return x;
  return -1;
}

int RightmostInk(const QImage& image, const QRect& band, const QColor& background) {
  for (int x = band.right(); x >= band.left(); --x)
    for (int y = band.top(); y <= band.bottom(); ++y)
      if (image.pixelColor(x, y) != background) return x;
  return -1;
}

}  // namespace tarvik::qt
