#include "widget_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvik::qt {
namespace {

class RecordingMessenger : public ErrorMessenger {
 public:
  explicit RecordingMessenger(std::vector<std::string>& out) : out_(out) {}
  void ErrMessage(double, const std::string&, const std::string&, std::string reportText,
                  bool) override {
    out_.push_back(std::move(reportText));
  }

 private:
  std::vector<std::string>& out_;
};

}  // namespace

TestModule::TestModule(EventLoop& loop) {
  char pattern[] = "/tmp/tarvik-qt-test-XXXXXX";
  tempDir = mkdtemp(pattern);
  module.setApplicationPath(tempDir + "/Ocx");
  module.setStoreFactory([this] {
    auto s = std::make_unique<HookedStore>();
    store = s.get();
    return s;
  });
  module.processVariables();
  module.setMessengerFactory([this] { return std::make_shared<RecordingMessenger>(reports); });
  module.simulatedUnit().setConsume([&loop](Millis d) { loop.consume(d); });
}

TestModule::~TestModule() {
  std::error_code ec;
  std::filesystem::remove_all(tempDir, ec);
}

Variant TestModule::pv(const std::string& suffix) const {
  return store->values.ReadValue(ProcessVariableName("M1", 2, suffix));
}

std::string TestModule::lastLogLine() const {
  std::ifstream in(tempDir + "/OcxHotMelt_M1_2.log", std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

QColor CentrePixel(const QImage& image, const QRect& r) {
  return image.pixelColor(r.x() + r.width() / 2, r.y() + r.height() / 2);
}

int LeftmostInk(const QImage& image, const QRect& band, const QColor& background) {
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
