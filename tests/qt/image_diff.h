// How far two renderings of the surface lie apart, pixel by pixel: how many pixels
// differ at all and the largest difference of one colour channel. Two drawings of the
// same state by different routes (a widget's children, a painter, a Qt Quick scene) are
// held to a tolerance in these two figures.
#pragma once

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace tarvik::qt {

struct ImageDiff {
  bool sameSize = true;
  int differing = 0;   // pixels with any channel apart
  int maxChannel = 0;  // the largest difference of red, green or blue, 0..255
};

inline ImageDiff CompareImages(const QImage& a, const QImage& b) {
  ImageDiff d;
  if (a.size() != b.size()) {
    d.sameSize = false;
    return d;
  }
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      const int m = std::max({std::abs(qRed(p[col]) - qRed(q[col])),
                              std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col]))});
      if (m > 0) ++d.differing;
      d.maxChannel = std::max(d.maxChannel, m);
    }
  }
  return d;
}

inline std::ostream& operator<<(std::ostream& os, const ImageDiff& d) {
  if (!d.sameSize) return os << "sizes differ";
  return os << d.differing << " pixels differ, by at most " << d.maxChannel;
}

}  // namespace tarvik::qt
