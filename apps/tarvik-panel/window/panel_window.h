// The panel's window: one view per control, stacked in the order they were made, each
// following its control's surface and handing the operator's clicks to the panel. The
// panel keeps owning its controls, so the trace, the commands and the attribution of
// every call stay as they are without a window.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "panel/panel.h"
#include "tarvik/qt/surface_view.h"

class QVBoxLayout;

namespace tarvik::panel {

class PanelWindow : public QWidget, private PanelWatcher {
 public:
  // Shows the controls of `panel` there now and those it makes from now on; `onClose`
  // runs when the operator closes the window. The panel must outlive the window.
  PanelWindow(Panel& panel, const QString& title, std::function<void()> onClose = {});
  // Lets go of the panel and of every surface.
  ~PanelWindow() override;
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  // The views of the controls that still exist, stacked without margins: 749 by 76
  // pixels each at 96 dots per inch. Null when no control is left.
  QImage Picture() const;

  // The title of a panel with the designation `designation` and these units.
  static QString TitleFor(const std::string& designation, const std::vector<int16_t>& units);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Follower;  // hands a control's surface changes to its view
  struct Shown {
    PanelControl* pc;
    qt::SurfaceView* view;  // owned by the window
    std::unique_ptr<Follower> follower;
  };

  void Added(PanelControl& pc) override;
  void Destroying(PanelControl& pc) override;

  Panel& panel_;
  std::function<void()> onClose_;
  QVBoxLayout* layout_;
  std::vector<Shown> shown_;
};

}  // namespace tarvik::panel
