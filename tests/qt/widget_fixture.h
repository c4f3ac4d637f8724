// What the Qt tests share: a fresh module with its log in a temporary folder, the store
// in memory with a hook on reads, the error reports recorded; and helpers that read the
// rendered surface back.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

#include "tarvik/tarvik.h"

namespace tarvik::qt {

// The in-memory store; `onRead` is called before every read with the variable's name.
class HookedStore : public ProcessVariables {
 public:
  Variant WriteValue(const std::string& name, const Variant& value) override {
    return values.WriteValue(name, value);
  }
  Variant ReadValue(const std::string& name) override {
    if (onRead) onRead(name);
    return values.ReadValue(name);
  }
  MemoryProcessVariables values;
  std::function<void(const std::string&)> onRead;
};

class TestModule {
 public:
  // `consume`: the loop's, so that the simulated unit's latency passes on its clock.
  explicit TestModule(EventLoop& loop);
  ~TestModule();
  TestModule(const TestModule&) = delete;
  TestModule& operator=(const TestModule&) = delete;

  // The value of the unit's process variable `suffix` for designation M1, unit 2.
  Variant pv(const std::string& suffix) const;
  // The last line of the log of M1, unit 2, without CR LF.
  std::string lastLogLine() const;

  Module module;
  HookedStore* store = nullptr;
  std::vector<std::string> reports;  // the report texts
  std::string tempDir;
};

// The fill colours of the lamp by state, as the screen shows them.
inline const QColor kBlack(0, 0, 0);
inline const QColor kYellow(0xFF, 0xFF, 0x00);
inline const QColor kDarkRed(0xC0, 0x00, 0x00);
inline const QColor kGreen(0x00, 0x80, 0x00);
inline const QColor kSilver(0xC0, 0xC0, 0xC0);

// The pixel at the centre of `r`.
QColor CentrePixel(const QImage& image, const QRect& r);
// The leftmost and rightmost columns inside `band` with a pixel that is not `background`,
// or -1 when every pixel is.
int LeftmostInk(const QImage& image, const QRect& band, const QColor& background = kSilver);
int RightmostInk(const QImage& image, const QRect& band, const QColor& background = kSilver);

}  // namespace tarvik::qt
