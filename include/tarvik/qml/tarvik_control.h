// The control as an item of a Qt Quick scene: `TarvikControl` of the QML module Tarvik.
// It makes its control on the process's Qt runtime (QtRuntime: the loop on Qt's event
// loop, the module with the host's store and devices, the language texts), draws the
// control's surface with the painter that the widget uses, at the surface's size, and
// hands a click or a touch on Reset, the other push buttons and the check box to the
// control as the widget does.
//
//   import Tarvik
//   TarvikControl { unitNumber: 1; machineIndex: 0; designation: "M1" }
//
// The three properties are Init's arguments, and the rule is the widget's (TarvikWidget,
// tarvik/qt/tarvik_widget.h): setting an Init argument calls Init with all three, the
// sets of one pass of the loop making one Init, at the loop's next pass; a later change
// makes another. In a scene, the sets made while it makes the item count once the item
// is complete; an item whose arguments all keep their defaults makes no Init. A unit
// number or machine index outside 16 bits is refused. The others follow the control:
// `state` the link state that the control mirrors into its process variable (0 Aus,
// 1 Aufbau, 2 Gestoert, 3 Verbunden), `communicationText` and `errorText` its two text
// lines; `reportHandedOver` tells of each error report that the control hands over.
// Signals and reset() are the widget's too. Destroying the item tears its control down.
#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvik/qml/export.h"
#include "tarvik/tarvik.h"

namespace tarvik::qml {

class TARVIK_QML_EXPORT TarvikControl : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int unitNumber READ UnitNumber WRITE SetUnitNumber NOTIFY unitNumberChanged)
  Q_PROPERTY(int machineIndex READ MachineIndex WRITE SetMachineIndex NOTIFY machineIndexChanged)
  Q_PROPERTY(QString designation READ Designation WRITE SetDesignation NOTIFY designationChanged)
  Q_PROPERTY(int state READ State NOTIFY stateChanged)
  Q_PROPERTY(QString communicationText READ CommunicationText NOTIFY communicationTextChanged)
  Q_PROPERTY(QString errorText READ ErrorText NOTIFY errorTextChanged)

 public:
  explicit TarvikControl(QQuickItem* parent = nullptr);
  // Runs the control's teardown. Destroyed inside a yield of one of the control's
  // handlers, the item goes at once; the control and its site go when that handler
  // returns.
  ~TarvikControl() override;

  int UnitNumber() const noexcept { return unitNumber_; }
  int MachineIndex() const noexcept { return machineIndex_; }
  QString Designation() const { return designation_; }
  void SetUnitNumber(int value);
  void SetMachineIndex(int value);
  void SetDesignation(const QString& value);

  int State() const noexcept { return state_; }
  QString CommunicationText() const { return communicationText_; }
  QString ErrorText() const { return errorText_; }

  // The control, for reading its surface and state.
  const Tarvik& Control() const noexcept { return *control_; }
  // The operator clicks the element called `name`, as a click on it does. Returns false
  // for an element that takes no clicks or is disabled. A click taken inside a handler
  // of a control (a yield runs Qt's events) on a control that waits for its unit waits
  // for the loop's top, and returns true; on a free control it runs at once, as with the
  // widget. The item may be gone afterwards.
  bool Click(std::string_view name);

  void paint(QPainter* painter) override;

  // The names that Qt's meta-object system sees follow Qt's convention; Q_SLOTS and
  // Q_SIGNALS, since a host may build with QT_NO_KEYWORDS.
  // NOLINTBEGIN(readability-identifier-naming)
 public Q_SLOTS:
  // The operator's click on Reset; false (nothing happens) while Reset is disabled. The
  // item may be gone afterwards.
  bool reset();

 Q_SIGNALS:
  void unitNumberChanged(int unitNumber);
  void machineIndexChanged(int machineIndex);
  void designationChanged(const QString& designation);
  // Told from the event processing after the control changed them, where a handler in
  // the scene runs on no control's stack; a handler may destroy the item.
  void stateChanged(int state);
  void communicationTextChanged(const QString& text);
  void errorTextChanged(const QString& text);
  // The control handed a report to the module's error-message component (its number,
  // source and description); told at the loop's next pass after the hand-over. A host
  // that sets the module's messenger factory does so before the module's first control.
  void reportHandedOver(double number, const QString& source, const QString& description);
  // NOLINTEND(readability-identifier-naming)

 protected:
  void componentComplete() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  class Site;  // the control's site and surface observer; may outlive the item
  friend class Site;

  // Init with the properties' values at the loop's next pass, once for all the sets of
  // this pass; before the item is complete, once it is.
  void QueueInit();
  void InitNow();
  // What the site hears of the control, for the item to follow.
  void Follow(std::string_view element, const std::string* text);
  void Reported(double number, const std::string& source, const std::string& description);

  Site* site_;
  Tarvik::Ptr control_;
  int unitNumber_ = 0;
  int machineIndex_ = 0;
  QString designation_;
  bool initWanted_ = false;  // an argument was set before the item was complete
  bool initQueued_ = false;  // an Init waits for the loop's next pass
  int state_ = 0;
  QString communicationText_;
  QString errorText_;
  std::string_view pressed_;  // the element the press began on
  std::string_view hovered_;
};

}  // namespace tarvik::qml
