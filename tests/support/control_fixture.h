// A control on a fresh module, driven on a virtual clock, with a store that counts its
// calls and can be made to fail, a messenger that records the reports, and helpers that
// read the surface back as short strings.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/tarvik_impl.h"
#include "support/scratch_module.h"
#include "tarvik/control_site.h"
#include "tarvik/tarvik.h"

namespace tarvik {

// The private procedures and the record of a control, as the implementation record's
// friend.
struct TarvikTestAccess {
  static bool CheckVar(Tarvik& t, const Variant& v, int16_t bound) {
    return TarvikImpl::Of(t).CheckVar(v, bound);
  }
  static std::string RestzeitText(Tarvik& t, double s) { return TarvikImpl::Of(t).RestzeitText(s); }
  static bool LebensZeichen(Tarvik& t) { return TarvikImpl::Of(t).LebensZeichen(); }
  static void AuftraegeAbarbeiten(Tarvik& t) { TarvikImpl::Of(t).AuftraegeAbarbeiten(); }
  static TarvikState& State(Tarvik& t) { return TarvikImpl::Of(t); }
  // The surface with the control's own access, to make changes a host cannot.
  static Surface& GetSurface(Tarvik& t) { return TarvikImpl::Of(t).surface_; }
  static void LogSchreiben(Tarvik& t, const std::string& text) {
    TarvikImpl::Of(t).LogSchreiben(text);
  }
};

// Counts the writes the control makes to its surface.
class CountingObserver : public SurfaceObserver {
 public:
  void TextChanged(std::string_view, const std::string&) override { ++texts; }
  void FillChanged(std::string_view, Color) override { ++fills; }
  int texts = 0;
  int fills = 0;
};

// Members are public so that table rows (plain functions) can reach them.
class ControlTest : public ::testing::Test {
 public:
  ControlTest();
  ~ControlTest() override;

  Tarvik& Ctl() { return *control; }
  TarvikState& Record() { return TarvikTestAccess::State(*control); }
  void Init(int16_t nummer = 2, int16_t maschine = 1, const std::string& bezeichnung = "M1");
  void Run(Millis d) { loop.RunFor(d); }
  void RunSeconds(double s) { loop.RunFor(Millis(static_cast<int64_t>(s * 1000))); }

  // "black", "yellow", "darkred", "green", or the colour in hex.
  std::string Lamp() const;
  std::string Status() const { return control->GetSurface().KommText.Text(); }
  std::string Error() const { return control->GetSurface().FehlerText.Text(); }
  // "lamp=green status='...' error='...'" at a glance.
  std::string View() const;
  // The store's value of this unit's variable, read past the counters.
  Variant Pv(const std::string& suffix) const;
  void SetPv(const std::string& suffix, const Variant& v);
  std::string PvName(const std::string& suffix) const;
  // The lines of this unit's log file, without CR LF.
  std::vector<std::string> LogLines() const;
  std::string LogPath() const;
  // The name texts of the reports so far.
  std::vector<std::string> ReportNames() const;

  VirtualLoop loop;
  ScratchModule scratch{loop};
  Module& module = scratch.module;
  CountingStore*& store = scratch.store;
  std::vector<Report>& reports = scratch.reports;
  std::string& tempDir = scratch.tempDir;
  LanguageTexts texts;
  BasicSite site{loop, texts};
  Tarvik::Ptr control;
};

// A 0-based 16-bit array of `n` elements, element i = first + i.
Variant Int16Array(int n, int16_t first = 0);

}  // namespace tarvik
