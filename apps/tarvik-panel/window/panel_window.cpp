#include "window/panel_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tarvik::panel {
namespace {

constexpr int kBorder = 1;  // the frame's line around a unit's heading and view
constexpr int kGap = 6;     // between the frames of two units
// What a title bar and the window's frame may take where the window system has not
// said yet (before the window is first shown).
constexpr int kFrameAllowance = 32;
// How long the column and the window may lag behind the controls being made. Growing
// them repaints the scroll bar and the window; while a thousand controls come up, that is
// done a few times a second rather than once for each.
constexpr int kFitDelayMs = 50;

}  // namespace

class PanelWindow::Follower : public SurfaceObserver {
 public:
  Follower(qt::SurfaceView& view, std::function<void()> headingChanged)
      : view_(view), headingChanged_(std::move(headingChanged)) {}
  void TextChanged(std::string_view e, const std::string&) override {
    view_.ElementChanged(e);
    // Init, which gives the control its unit number, sets the texts too.
    headingChanged_();
  }
  void FillChanged(std::string_view e, Color) override { view_.ElementChanged(e); }
  void EnabledChanged(std::string_view e, bool on) override { view_.EnabledChanged(e, on); }
  void CheckChanged(std::string_view e, bool on) override { view_.CheckChanged(e, on); }

 private:
  qt::SurfaceView& view_;
  std::function<void()> headingChanged_;
};

// The views lie at fixed places in rows of one height, so a row is found from its y and
// the column draws the frames and headings of the rows it is asked to paint, and no more.
class PanelWindow::Column : public QWidget {
 public:
  Column(const std::vector<Shown>& shown, const std::vector<std::size_t>& rows)
      : shown_(shown), rows_(rows) {
    headingFont_ = font();
    headingFont_.setBold(true);
    headingHeight_ = QFontMetrics(headingFont_).height() + 4;
    setAutoFillBackground(true);
  }

  int Width() const { return viewSize_.width() + 2 * kBorder; }
  int Stride() const { return FrameHeight() + kGap; }
  int HeightFor(std::size_t rows) const {
    return rows == 0 ? 0 : static_cast<int>(rows) * Stride() - kGap;
  }
  QPoint ViewAt(std::size_t row) const {
    return {kBorder, static_cast<int>(row) * Stride() + kBorder + headingHeight_};
  }
  QRect HeadingOf(std::size_t row) const {
    return {kBorder, static_cast<int>(row) * Stride() + kBorder, viewSize_.width(), headingHeight_};
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (rows_.empty()) return;
    const QRect dirty = event->rect();
    const std::size_t first = static_cast<std::size_t>(std::max(0, dirty.top()) / Stride());
    const std::size_t last = std::min(
        rows_.size() - 1, static_cast<std::size_t>(std::max(0, dirty.bottom()) / Stride()));
    QPainter p(this);
    const QPalette& pal = palette();
    p.setFont(headingFont_);
    for (std::size_t r = first; r <= last; ++r) {
      const Shown& s = shown_[rows_[r]];
      const int top = static_cast<int>(r) * Stride();
      p.setPen(pal.color(QPalette::Shadow));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRect(0, top, Width() - 1, FrameHeight() - 1));
      const QRect heading = HeadingOf(r);
      p.fillRect(heading, pal.color(QPalette::Dark));
      p.setPen(pal.color(QPalette::BrightText));
      const int16_t number = s.pc->control ? s.pc->control->State().Nummer : 0;
      p.drawText(heading.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter,
                 HeadingFor(s.pc->name, number));
    }
  }

 private:
  int FrameHeight() const { return 2 * kBorder + headingHeight_ + viewSize_.height(); }

  const std::vector<Shown>& shown_;
  const std::vector<std::size_t>& rows_;
  QFont headingFont_;
  int headingHeight_ = 0;
  const QSize viewSize_ = qt::SurfaceView().sizeHint();
};

PanelWindow::PanelWindow(Panel& panel, const QString& title, std::function<void()> onClose)
    : panel_(panel),
      onClose_(std::move(onClose)),
      scroll_(new QScrollArea(this)),
      column_(new Column(shown_, rows_)) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  // The column has the size of its rows; the area scrolls over it.
  scroll_->setWidgetResizable(false);
  scroll_->setWidget(column_);
  scroll_->verticalScrollBar()->setSingleStep(column_->Stride() / 4);
  fitTimer_.setSingleShot(true);
  fitTimer_.setInterval(kFitDelayMs);
  connect(&fitTimer_, &QTimer::timeout, this, [this] { FitToScreen(); });
  for (const auto& pc : panel_.Controls())
    if (pc->control) Added(*pc);
  panel_.SetWatcher(this);
  FitToScreen();
}

PanelWindow::~PanelWindow() {
  panel_.SetWatcher(nullptr);
  for (Shown& s : shown_) s.pc->surfaceObserver.SetSecond(nullptr);
}

void PanelWindow::Added(PanelControl& pc) {
  auto* view = new qt::SurfaceView(column_);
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
  auto follower = std::make_unique<Follower>(*view, [this, view] {
    // Its heading lies just above the view, wherever the view now is.
    column_->update(view->x(), view->y() - column_->HeadingOf(0).height(), view->width(),
                    column_->HeadingOf(0).height());
  });
  pc.surfaceObserver.SetSecond(follower.get());
  shown_.push_back({&pc, view, std::move(follower)});
  rows_.push_back(shown_.size() - 1);
  Place(rows_.size() - 1);
  view->show();
  FitLater();
}

void PanelWindow::Destroying(PanelControl& pc) {
  for (Shown& s : shown_) {
    if (s.pc != &pc) continue;
    pc.surfaceObserver.SetSecond(nullptr);
    s.view->SetControl(nullptr);
    // The host takes the control off its screen, and the units below it move up.
    s.view->hide();
    const auto row =
        std::find(rows_.begin(), rows_.end(), static_cast<std::size_t>(&s - shown_.data()));
    if (row == rows_.end()) continue;
    const auto from = static_cast<std::size_t>(row - rows_.begin());
    rows_.erase(row);
    Place(from);
    column_->update();
    FitLater();
  }
}

void PanelWindow::Place(std::size_t from) {
  for (std::size_t r = from; r < rows_.size(); ++r) shown_[rows_[r]].view->move(column_->ViewAt(r));
}

void PanelWindow::ShowView(const qt::SurfaceView& view) {
  const QRect r = view.geometry();
  // With its heading and frame.
  scroll_->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + kBorder,
                         r.height() / 2 + column_->HeadingOf(0).height() + kBorder);
}

void PanelWindow::FitLater() {
  // Not restarted: a steady stream of new controls still sees the column grow.
  if (!fitTimer_.isActive()) fitTimer_.start();
}

void PanelWindow::FitToScreen() {
  fitTimer_.stop();
  // A view below the column's end is cut off until the column has grown to it.
  const int columnHeight = column_->HeightFor(rows_.size());
  if (column_->size() != QSize(column_->Width(), columnHeight))
    column_->resize(column_->Width(), columnHeight);
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
  const int maxWidth = available.width() - frame.width();
  const int maxHeight = available.height() - std::max(frame.height(), kFrameAllowance);
  const int edges = 2 * scroll_->frameWidth();
  const int contentHeight = std::max(columnHeight, column_->HeadingOf(0).height()) + edges;
  int width = column_->Width() + edges;
  if (contentHeight > maxHeight) width += scroll_->verticalScrollBar()->sizeHint().width();
  const QSize wanted(std::min(width, maxWidth), std::min(contentHeight, maxHeight));
  if (wanted != size()) resize(wanted);
  // A window grown past the screen's edge comes back inside it.
  if (isVisible()) {
    QRect outer = frameGeometry();
    if (outer.bottom() > available.bottom()) outer.moveBottom(available.bottom());
    if (outer.right() > available.right()) outer.moveRight(available.right());
    outer.moveTop(std::max(outer.top(), available.top()));
    outer.moveLeft(std::max(outer.left(), available.left()));
    if (outer.topLeft() != frameGeometry().topLeft()) move(outer.topLeft());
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

QString PanelWindow::HeadingFor(const std::string& name, int16_t Nummer) {
  const QString own = QString::fromStdString(name);
  if (Nummer != 0 && own == QString::number(Nummer)) return "Unit " + own;
  if (Nummer != 0) return own + QString::fromUtf8(" \u2013 unit ") + QString::number(Nummer);
  return own;
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose_) onClose_();
}

}  // namespace tarvik::panel
