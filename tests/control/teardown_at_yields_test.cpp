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
  void StartFresh(const std::string& path, const std::string& line) override {
    disk_.StartFresh(path, line);
  }
  void Append(const std::string& path, const std::string& line) override {
    disk_.Append(path, line);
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
  void PostReleaseOnce() {
    if (armed_) return;
    armed_ = true;
    loop.Post([this] {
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
         if (line.find("TimerStart_Timer") != std::string::npos) t.PostReleaseOnce();
       };
     }},
    {"Establishment",
     [](TeardownAtYieldTest& t) {
       t.scratch.Unit(2).Down();
       t.files->onLine = [&t](const std::string& line) {
         if (line.find("LebensZeichen") != std::string::npos) t.PostReleaseOnce();
       };
     }},
    {"Tick",
     [](TeardownAtYieldTest& t) {
       t.store->onRead = [&t](const std::string& name) {
         if (!t.released && name.find("_hm_zustand") != std::string::npos &&
             t.Ctl().State().KommZustand == kVerbunden)
           t.PostReleaseOnce();
       };
     }},
    {"OrderProcessing",
     [](TeardownAtYieldTest& t) {
       t.SetPv("_hm_settemp", Int16Array(20));
       t.SetPv("_hm_send", Variant::Boolean(true));
       t.store->onRead = [&t](const std::string& name) {
         if (name.find("_hm_send") != std::string::npos) t.PostReleaseOnce();
       };
     }},
};

TEST_P(TeardownAtYieldTest, NothingIsReArmedAndNothingRunsAfterwards) {
  module.SetLogFiles(files);
  Init();
  GetParam().arm(*this);
  loop.RunFor(std::chrono::seconds(10));
  ASSERT_TRUE(released);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(store->writes, writesBefore + 1);  // the teardown's 0
  EXPECT_EQ(store->values.ReadValue(ProcessVariableName("M1", 2, "_hm_zustand")).ToInteger(), 0);
  EXPECT_EQ(loop.ActiveTimers(), 0u);
  const int reads = store->reads;
  loop.RunFor(std::chrono::seconds(60));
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
  void EnabledChanged(std::string_view element, bool) override {
    if (element == element_) control_.reset();
  }
  void EventStarted(std::string_view element) override {
    if (element == element_) control_.reset();
  }

 private:
  Tarvik::Ptr& control_;
  std::string_view element_;
};

class ObserverReleaseTest : public ControlTest {};

TEST_F(ObserverReleaseTest, ObserverMayLetGoOfTheControlInsideAClickOrAtAnEvent) {
  Init();
  loop.RunUntil(Millis(2500));
  ReleasingObserver onClick(control, "CommandReset");
  Ctl().SetSurfaceObserver(&onClick);
  ASSERT_TRUE(Ctl().Click("CommandReset"));
  EXPECT_EQ(control, nullptr);

  control = Tarvik::Create(site, module);
  Init();
  ReleasingObserver onTick(control, "TimerStart");
  Ctl().SetSurfaceObserver(&onTick);
  loop.RunFor(std::chrono::seconds(5));
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(loop.ActiveTimers(), 0u);
}

}  // namespace
}  // namespace tarvik
