// The host destroys the control from an event that runs in one of the control's yields.
// The teardown runs at once, the suspended handler finishes on the live object and
// re-arms nothing, the object is freed after it (the sanitizer build checks the memory),
// and nothing of the control runs afterwards.
#include <gmock/gmock.h>

#include "support/control_fixture.h"

namespace tarvik {
namespace {

// The real files, with a hook that sees every line.
class HookedLogFiles : public LogFiles {
 public:
  std::function<void(const std::string&)> onLine;
  void startFresh(const std::string& path, const std::string& line) override {
    disk_.startFresh(path, line);
  }
  void append(const std::string& path, const std::string& line) override {
    disk_.append(path, line);
    if (onLine) onLine(line);
  }

 private:
  DiskLogFiles disk_;
};

struct YieldPoint {
  const char* name;
  // Arms the release so that it is posted just before the yield in question.
  void (*arm)(class TeardownAtYieldTest&);
};

class TeardownAtYieldTest : public ControlTest, public ::testing::WithParamInterface<YieldPoint> {
 public:
  void postReleaseOnce() {
    if (armed_) return;
    armed_ = true;
    loop.post([this] {
      writesBefore = store->writes;
      control.reset();
      released = true;
    });
  }
  std::shared_ptr<HookedLogFiles> files = std::make_shared<HookedLogFiles>();
  bool released = false;
  int writesBefore = 0;

 private:
  bool armed_ = false;
};

const YieldPoint kYieldPoints[] = {
    {"StartUp",
     [](TeardownAtYieldTest& t) {
       t.files->onLine = [&t](const std::string& line) {
         if (line.find("TimerStart_Timer") != std::string::npos) t.postReleaseOnce();
       };
     }},
    {"Establishment",
     [](TeardownAtYieldTest& t) {
       t.scratch.unit(2).down();
       t.files->onLine = [&t](const std::string& line) {
         if (line.find("LebensZeichen") != std::string::npos) t.postReleaseOnce();
       };
     }},
    {"Tick",
     [](TeardownAtYieldTest& t) {
       t.store->onRead = [&t](const std::string& name) {
         if (!t.released && name.find("_hm_zustand") != std::string::npos &&
             t.ctl().state().KommZustand == kVerbunden)
           t.postReleaseOnce();
       };
     }},
    {"OrderProcessing",
     [](TeardownAtYieldTest& t) {
       t.setPv("_hm_settemp", Int16Array(20));
       t.setPv("_hm_send", Variant::Boolean(true));
       t.store->onRead = [&t](const std::string& name) {
         if (name.find("_hm_send") != std::string::npos) t.postReleaseOnce();
       };
     }},
};

TEST_P(TeardownAtYieldTest, NothingIsReArmedAndNothingRunsAfterwards) {
  module.setLogFiles(files);
  init();
  GetParam().arm(*this);
  loop.runFor(std::chrono::seconds(10));
  ASSERT_TRUE(released);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(store->writes, writesBefore + 1);  // the teardown's 0
  EXPECT_EQ(store->values.ReadValue(ProcessVariableName("M1", 2, "_hm_zustand")).toInteger(), 0);
  EXPECT_EQ(loop.activeTimers(), 0u);
  const int reads = store->reads;
  loop.runFor(std::chrono::seconds(60));
  EXPECT_EQ(store->reads, reads);
  EXPECT_EQ(store->writes, writesBefore + 1);
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Yields, TeardownAtYieldTest, ::testing::ValuesIn(kYieldPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// An observer that lets go of the control when it hears of a change.
class ReleasingObserver : public SurfaceObserver {
 public:
  explicit ReleasingObserver(Tarvik::Ptr& control, std::string_view element)
      : control_(control), element_(element) {}
  void enabledChanged(std::string_view element, bool) override {
    if (element == element_) control_.reset();
  }
  void eventStarted(std::string_view element) override {
    if (element == element_) control_.reset();
  }

 private:
  Tarvik::Ptr& control_;
  std::string_view element_;
};

class ObserverReleaseTest : public ControlTest {};

TEST_F(ObserverReleaseTest, ObserverMayLetGoOfTheControlInsideAClickOrAtAnEvent) {
  init();
  loop.runUntil(Millis(2500));
  ReleasingObserver onClick(control, "CommandReset");
  ctl().setSurfaceObserver(&onClick);
  ASSERT_TRUE(ctl().click("CommandReset"));
  EXPECT_EQ(control, nullptr);

  control = Tarvik::Create(site, module);
  init();
  ReleasingObserver onTick(control, "TimerStart");
  ctl().setSurfaceObserver(&onTick);
  loop.runFor(std::chrono::seconds(5));
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(loop.activeTimers(), 0u);
}

}  // namespace
}  // namespace tarvik
