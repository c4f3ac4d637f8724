// A Qt widget that hosts one control and is its surface: a SurfaceView of the control it
// owns. It draws the control's fifteen elements, follows every change the control makes to
// them, hands the operator's clicks to the control and reports its own height as the
// control's. A window may hold several of them; grab() renders one off-screen.
//
// On a form (a Qt Designer form, a promoted widget) it is made with a parent alone and
// runs on the process's QtRuntime. Its properties are the three Init arguments and what
// a form shows of the control: the link state, the two text lines, the reports it hands
// over. Setting an Init argument calls Init with all three: the sets of one pass of the
// loop (a form's set-up sets them one after the other) make one Init, at the loop's next
// pass; a later change makes another; a widget whose arguments keep their defaults makes
// none. The QML item (tarvik/qml/tarvik_control.h) follows the same rule.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tarvik/qt/export.h"
#include "tarvik/qt/surface_view.h"
#include "tarvik/tarvik.h"

namespace tarvik::qt {

class TARVIK_QT_EXPORT TarvikWidget : public SurfaceView {
  Q_OBJECT
  Q_PROPERTY(int unitNumber READ unitNumber WRITE setUnitNumber NOTIFY unitNumberChanged)
  Q_PROPERTY(int machineIndex READ machineIndex WRITE setMachineIndex NOTIFY machineIndexChanged)
  Q_PROPERTY(QString designation READ designation WRITE setDesignation NOTIFY designationChanged)
  Q_PROPERTY(int state READ state NOTIFY stateChanged DESIGNABLE false)
  Q_PROPERTY(QString communicationText READ communicationText NOTIFY communicationTextChanged
                 DESIGNABLE false)
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged DESIGNABLE false)

 public:
  // A new control on the process's QtRuntime (made now if it is not yet), as a form
  // makes it. Needs the application object.
  explicit TarvikWidget(QWidget* parent = nullptr);
  // A new control on `loop`: a QtEventLoop in a Qt host, any other loop where a test
  // drives the clock. `loop`, `texts` and `module` must outlive the widget, and also any
  // handler of the control that is still running when the widget is destroyed.
  TarvikWidget(EventLoop& loop, const LanguageTexts& texts, Module& module = Module::Default(),
               QWidget* parent = nullptr);
  // Runs the control's teardown. Destroyed inside a yield of one of the control's
  // handlers, the widget goes at once; the control and what it uses of the widget's site
  // go when that handler returns.
  ~TarvikWidget() override;

  // The control, for reading its surface and state.
  const Tarvik& Control() const noexcept { return *control_; }

  // The control's public members. The host calls them here rather than on the control,
  // so that a member that yields keeps the site it runs on when the widget is destroyed
  // inside the yield. After such a call the widget may be gone.
  void Init(int16_t Nummer, int16_t AktuelleMaschine, const std::string& MaschinenBezeichnung,
            bool value = true);
  void Start(bool value = true);
  int32_t AbsoluteHoehe();
  void Refresh(bool value = true);
  void Terminate(bool value = true);
  InvokeResult Invoke(int32_t dispatchId, std::span<const Variant> args);
  // The operator clicks the element called `name`, as a mouse click on it does. Returns
  // false for an element that takes no clicks or is disabled. The widget may be gone
  // afterwards.
  bool Click(std::string_view name);

  // A second observer of the control's surface, for a host's trace; it is told first,
  // and may throw RuntimeError to make a property set fail. Null for none. It must
  // outlive the widget and any handler of the control still running when the widget goes.
  void SetSurfaceObserver(SurfaceObserver* observer);

  // ElementRect, LabelQFont and ToQColor are SurfaceView's.

  // The properties' accessors: Qt's meta-object system calls them, and a form made by
  // uic calls the sets by Qt's convention, set<Name>, so they follow Qt's convention.
  // NOLINTBEGIN(readability-identifier-naming)
  // The Init arguments as the properties hold them: those given to the last Init, or
  // set for the next one. A unit number or machine index outside 16 bits is refused.
  int unitNumber() const noexcept { return unitNumber_; }
  void setUnitNumber(int value);
  int machineIndex() const noexcept { return machineIndex_; }
  void setMachineIndex(int value);
  QString designation() const { return designation_; }
  void setDesignation(const QString& value);
  // The link state KommZustand, 0 to 3, and the texts of KommText and FehlerText.
  int state() const noexcept;
  QString communicationText() const;
  QString errorText() const;
  // NOLINTEND(readability-identifier-naming)

  // A widget for a form editor: it draws the surface as the control comes up and keeps
  // the properties set, but calls no Init, so that nothing in the editor's process tries
  // to reach a unit. For a form editor's plugin; not a property, so no form keeps it.
  void SetDesignMode(bool on) noexcept { designMode_ = on; }
  bool DesignMode() const noexcept { return designMode_; }

  // The names that Qt's meta-object system sees follow Qt's convention; Q_SLOTS and
  // Q_SIGNALS, since a host may build with QT_NO_KEYWORDS.
  // NOLINTBEGIN(readability-identifier-naming)
 public Q_SLOTS:
  // The operator's click on Reset; false (nothing happens) while Reset is disabled. The
  // widget may be gone afterwards.
  bool reset();

 Q_SIGNALS:
  void unitNumberChanged(int unitNumber);
  void machineIndexChanged(int machineIndex);
  void designationChanged(const QString& designation);
  // Told when a handler or host call of the control has ended with a change, on the
  // loop's thread; a slot may destroy the widget.
  void stateChanged(int state);
  void communicationTextChanged(const QString& text);
  void errorTextChanged(const QString& text);
  // The control handed a report to the module's error-message component (its number,
  // source and description); told at the loop's next pass after the hand-over. A host
  // that sets the module's messenger factory does so before the module's first widget.
  void reportHandedOver(double number, const QString& source, const QString& description);
  // NOLINTEND(readability-identifier-naming)

 private:
  class Site;  // the control's site and surface observer; may outlive the widget
  friend class Site;

  // The widget shows its own control only.
  using SurfaceView::SetClickHandler;
  using SurfaceView::SetControl;

  // What both constructors share once the control is made.
  void Attach();
  // Init with the properties' values at the loop's next pass, once for all the sets of
  // this pass.
  void QueueInit();
  // Emits the change signals of the state and the two texts that differ from what was
  // told last (called when an event or host call of the control has ended).
  void Follow();
  void Reported(double number, const std::string& source, const std::string& description);

  Site* site_;
  Tarvik::Ptr control_;
  int unitNumber_ = 0;
  int machineIndex_ = 0;
  QString designation_;
  bool designMode_ = false;
  bool initQueued_ = false;  // an Init waits for the loop's next pass
  // What the change signals told last.
  int toldState_ = 0;
  std::string toldKommText_;
  std::string toldFehlerText_;
};

}  // namespace tarvik::qt
