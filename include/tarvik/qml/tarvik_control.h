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
// The three properties are Init's arguments: once all three are set (when the scene has
// made the item, with the values it was given), the control is configured with them, and
// each later change configures it again. Init runs at the loop's next event processing
// after the change, once for any number of changes made together. The others follow the
// control: `state` the link state that the control mirrors into its process variable
// (0 Aus, 1 Aufbau, 2 Gestoert, 3 Verbunden), `communicationText` and `errorText` its
// two text lines; `report` tells of each error report that the control hands over.
// Destroying the item tears its control down.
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
  // for an element that takes no clicks or is disabled; inside a handler of a control the
  // click waits for the loop's next event processing and returns true. The item may be
  // gone afterwards.
  bool Click(std::string_view name);

  void paint(QPainter* painter) override;

 public slots:
  // The click on Reset, when Reset is enabled.
  void reset();

 signals:
  void unitNumberChanged();
  void machineIndexChanged();
  void designationChanged();
  void stateChanged();
  void communicationTextChanged();
  void errorTextChanged();
  // The control handed an error report over: its number, the source and the description.
  void report(int number, const QString& source, const QString& description);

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

  // Which of Init's arguments have been set, as bits.
  static constexpr unsigned kUnitSet = 1;
  static constexpr unsigned kMachineSet = 2;
  static constexpr unsigned kDesignationSet = 4;
  static constexpr unsigned kAllSet = 7;
  void ArgumentSet(unsigned which);
  void InitNow();
  // What the site hears of the control, for the item to follow.
  void Follow(std::string_view element, const std::string* text);
  void Reported(double number, const std::string& source, const std::string& description);

  Site* site_;
  Tarvik::Ptr control_;
  int unitNumber_ = 0;
  int machineIndex_ = 0;
  QString designation_;
  unsigned set_ = 0;         // which of the three arguments have been set
  bool initPending_ = false;  // an Init waits for the next event processing
  int state_ = 0;
  QString communicationText_;
  QString errorText_;
  std::string_view pressed_;  // the element the press began on
  std::string_view hovered_;
};

}  // namespace tarvik::qml
