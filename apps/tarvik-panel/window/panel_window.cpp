#include "window/panel_window.h"

#include <QCloseEvent>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>
#include <exception>
#include <string_view>
#include <utility>

namespace tarvik::panel {

class PanelWindow::Follower : public SurfaceObserver {
 public:
  explicit Follower(qt::SurfaceView& view) : view_(view) {}
  void TextChanged(std::string_view e, const std::string&) override { view_.ElementChanged(e); }
  void FillChanged(std::string_view e, Color) override { view_.ElementChanged(e); }
  void EnabledChanged(std::string_view e, bool on) override { view_.EnabledChanged(e, on); }
  void CheckChanged(std::string_view e, bool on) override { view_.CheckChanged(e, on); }

 private:
  qt::SurfaceView& view_;
};

PanelWindow::PanelWindow(Panel& panel, const QString& title, std::function<void()> onClose)
    : panel_(panel), onClose_(std::move(onClose)), layout_(new QVBoxLayout(this)) {
  setWindowTitle(title);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // The window is as large as its views: a control's surface has a fixed size.
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  for (const auto& pc : panel_.Controls())
    if (pc->control) Added(*pc);
  panel_.SetWatcher(this);
}

PanelWindow::~PanelWindow() {
  panel_.SetWatcher(nullptr);
  for (Shown& s : shown_) s.pc->surfaceObserver.SetSecond(nullptr);
}

void PanelWindow::Added(PanelControl& pc) {
  auto* view = new qt::SurfaceView(this);
  view->setObjectName(QString::fromStdString(pc.name));
  view->SetControl(pc.control.get());
  // Through the panel, as the click command goes: the trace attributes it to the control.
  // The window stays while a click runs, so nothing here is gone afterwards.
  view->SetClickHandler([this, p = &pc](std::string_view name) {
    try {
      panel_.Click(*p, name);
    } catch (const std::exception&) {
      // Destroyed meanwhile: its view is hidden and the click lost, as on a closed screen.
    }
  });
  auto follower = std::make_unique<Follower>(*view);
  pc.surfaceObserver.SetSecond(follower.get());
  layout_->addWidget(view);
  shown_.push_back({&pc, view, std::move(follower)});
}

void PanelWindow::Destroying(PanelControl& pc) {
  for (Shown& s : shown_) {
    if (s.pc != &pc) continue;
    pc.surfaceObserver.SetSecond(nullptr);
    s.view->SetControl(nullptr);
    // The host takes the control off its screen.
    s.view->hide();
  }
}

QImage PanelWindow::Picture() const {
  std::vector<qt::SurfaceView*> views;
  for (const Shown& s : shown_)
    if (s.view->GetSurface()) views.push_back(s.view);
  if (views.empty()) return {};
  const QSize one = views.front()->sizeHint();
  QImage image(one.width(), one.height() * static_cast<int>(views.size()), QImage::Format_RGB32);
  image.setDevicePixelRatio(1.0);
  image.fill(Qt::white);
  QPainter painter(&image);
  int y = 0;
  for (qt::SurfaceView* view : views) {
    view->render(&painter, QPoint(0, y));
    y += one.height();
  }
  return image;
}

QString PanelWindow::TitleFor(const std::string& designation, const std::vector<int16_t>& units) {
  QString title = QString::fromUtf8("Tarvik panel \u2013 ") + QString::fromStdString(designation);
  if (units.empty()) return title;
  QStringList numbers;
  for (int16_t u : units) numbers << QString::number(u);
  return title + (units.size() == 1 ? " (unit " : " (units ") + numbers.join(", ") + ")";
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose_) onClose_();
}

}  // namespace tarvik::panel
