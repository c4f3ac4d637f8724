// The panel's window: one view per control, stacked in the order they were made, each
// following its control's surface and handing the operator's clicks to the panel. The
// panel keeps owning its controls, so the trace, the commands and the attribution of
// every call stay as they are without a window.
//
// A panel may hold a thousand units, so the views lie in a scrolled column: the window
// grows with the first controls up to the screen's available height and scrolls from
// there, and each view sits in a frame of its own under a heading that names its unit.
// Adding a control places one view and costs the same at the thousandth as at the first:
// nothing is laid out again and only what is in sight is painted, when Qt paints.
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "panel/panel.h"
#include "tarvik/qt/surface_view.h"

class QScrollArea;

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
  // The heading over a control's view: "Unit 5" for a control named after its unit, else
  // its name, with its unit number once it has one.
  static QString HeadingFor(const std::string& name, int16_t Nummer);

  // The scrolled area that holds the views, and brings `view` into sight in it.
  QScrollArea* ScrollArea() const noexcept { return scroll_; }
  void ShowView(const qt::SurfaceView& view);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Follower;  // hands a control's surface changes to its view
  class Column;    // the views' parent, which draws their frames and headings
  struct Shown {
    PanelControl* pc;
    qt::SurfaceView* view;  // owned by the window
    std::unique_ptr<Follower> follower;
  };

  void Added(PanelControl& pc) override;
  void Destroying(PanelControl& pc) override;

  // The views from row `from` on at their places.
  void Place(std::size_t from);
  // Asks for one fit of the column and the window to the views, a little later.
  void FitLater();
  // The column as tall as its rows; the window as tall as the column, or the screen's
  // available height and scrolling, and inside the screen. Only when the controls come
  // or go: a size the operator gave the window stays until then.
  void FitToScreen();

  Panel& panel_;
  std::function<void()> onClose_;
  std::vector<Shown> shown_;
  std::vector<std::size_t> rows_;  // shown_'s entries on the screen, top to bottom
  QScrollArea* scroll_;
  Column* column_;   // reads shown_ and rows_ when it paints
  QTimer fitTimer_;  // the fit asked for and not yet made
};

}  // namespace tarvik::panel
