/*
 * Runs steps and conditions that throw through an ErrorScope and reads what reached the module's
 * messenger. The scope turns the exception into a report under its own name, the module's reporter
 * passes it to the messenger its factory makes, and the recorder keeps it as one line. The fixture
 * shares that recorder with the module, so a test can make it refuse and still see that the next
 * step runs.
 */
#include "diagnostics/error_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvik {
namespace {

// Keeps every report as "number description @source name".
class Recorder : public ErrorMessenger {
 public:
  void ErrMessage(double number, const std::string& description, const std::string& source,
                  std::string reportText, bool) override {
    // Thrown before anything is stored, so a refused report leaves the list as it was.
    if (refuse) throw RuntimeError(err::kInternalError);
    // The name follows the last marker: "###F:0###Tarvik.InitLet" gives "Tarvik.InitLet", the 3
    // being the marker's own length.
    const std::string name = reportText.substr(reportText.rfind("###") + 3);
    reports.push_back(std::to_string(static_cast<int>(number)) + " " + description + " @" + source +
                      " " + name);
  }
  std::vector<std::string> reports;
  bool refuse = false;
};

class ErrorScopeTest : public ::testing::Test {
 protected:
  ErrorScopeTest() {
    module_.SetMessengerFactory([this] { return recorder_; });
  }
  Module module_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(ErrorScopeTest, EveryFailingStepIsReportedAndTheNextStepRuns) {
  ErrorScope onError(module_, "Tarvik.InitLet");
  std::vector<int> ran;
  onError.Step([&] { ran.push_back(1); });
  onError.Step([&] { throw RuntimeError(err::kFileNotFound, "File not found", "XQB_Tarvik"); });
  onError.Step([&] { ran.push_back(3); });
  onError.Step([&] { throw RuntimeError(91, "Object variable not set", "Other"); });
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(recorder_->reports,
            (std::vector<std::string>{"53 File not found @XQB_Tarvik Tarvik.InitLet",
                                      "91 Object variable not set @Other Tarvik.InitLet"}));
}

TEST_F(ErrorScopeTest, AFailingConditionEntersItsBlock) {
  ErrorScope onError(module_, "Tarvik.Timer500_Timer");
  EXPECT_TRUE(onError.Test([] { return true; }));
  EXPECT_FALSE(onError.Test([] { return false; }));
  // A condition that throws reads as true and is reported; the two that return a value add nothing
  // to the count of 1.
  EXPECT_TRUE(onError.Test([]() -> bool { throw RuntimeError(err::kTypeMismatch); }));
  EXPECT_EQ(recorder_->reports.size(), 1u);
}

TEST_F(ErrorScopeTest, SkippingPassesFailuresOverWithoutAReport) {
  ErrorScope onError(module_, "Tarvik.LebensZeichen");
  // Fails before skipping starts, so this is the one report counted at the end.
  onError.Step([] { throw RuntimeError(err::kObjectNotSet); });
  onError.Skipping();
  EXPECT_TRUE(onError.IsSkipping());
  bool after = false;
  onError.Step([] { throw RuntimeError(err::kFileNotFound); });
  EXPECT_TRUE(onError.Test([]() -> bool { throw RuntimeError(err::kTypeMismatch); }));
  onError.Step([&] { after = true; });
  EXPECT_TRUE(after);
  EXPECT_EQ(recorder_->reports.size(), 1u);
}

TEST_F(ErrorScopeTest, AReporterThatFailsIsAbsorbed) {
  recorder_->refuse = true;
  ErrorScope onError(module_, "Tarvik.InitLet");
  bool after = false;
  onError.Step([] { throw RuntimeError(err::kFileNotFound); });
  onError.Step([&] { after = true; });
  EXPECT_TRUE(after);
  // A report the messenger did not take is not counted.
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 0);

  // Now the making of the messenger fails, and with an int, which no handler for std::exception
  // would catch.
  module_.SetMessengerFactory([]() -> std::shared_ptr<ErrorMessenger> { throw 42; });
  onError.Step([] { throw RuntimeError(err::kFileNotFound); });
  EXPECT_EQ(module_.Reporter().FehlerAnzahl, 0);
}

TEST_F(ErrorScopeTest, OtherExceptionsBecomeRuntimeErrors) {
  ErrorScope onError(module_, "Tarvik.CheckVar");
  onError.Step([] { throw std::bad_alloc(); });
  onError.Step([] { throw std::out_of_range("index 20"); });
  onError.Step([] { throw 42; });
  ASSERT_EQ(recorder_->reports.size(), 3u);
  // The blank belongs to the comparison: without it 70 or 75 would pass as 7.
  EXPECT_EQ(recorder_->reports[0].substr(0, 2), "7 ");
  // The text of what() becomes the description, while the source is filled in by the scope.
  EXPECT_EQ(recorder_->reports[1], "51 index 20 @XQB_Tarvik Tarvik.CheckVar");
  EXPECT_EQ(recorder_->reports[2].substr(0, 3), "51 ");
}

}  // namespace
}  // namespace tarvik
