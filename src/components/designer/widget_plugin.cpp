#include "widget_plugin.h"

#include <QIcon>

#include "tarvik/qt/tarvik_widget.h"

namespace tarvik::designer {

QString WidgetPlugin::name() const { return QStringLiteral("tarvik::qt::TarvikWidget"); }

QString WidgetPlugin::group() const { return QStringLiteral("Tarvik"); }

QString WidgetPlugin::toolTip() const {
  return QStringLiteral("Tarvik status control of one hot-melt glue tank unit");
}

QString WidgetPlugin::whatsThis() const {
  return QStringLiteral(
      "Supervises the data link to one hot-melt glue tank unit and shows it: the lamp, the "
      "communication line and the error line. Set unitNumber, machineIndex and "
      "designation; the control starts when the form runs.");
}

QString WidgetPlugin::includeFile() const { return QStringLiteral("tarvik/qt/tarvik_widget.h"); }

QIcon WidgetPlugin::icon() const { return QIcon(QStringLiteral(":/tarvik/designer/lamp.png")); }

void WidgetPlugin::initialize(QDesignerFormEditorInterface* core) {
  if (initialized_) return;
  initialized_ = true;
  inDesigner_ = core != nullptr;
}

QWidget* WidgetPlugin::createWidget(QWidget* parent) {
  auto* widget = new qt::TarvikWidget(parent);
  widget->SetDesignMode(inDesigner_);
  return widget;
}

// What a control dropped on a form starts with: its name and its size. The Init
// arguments are left for the form's author to set, so that no two controls on a form
// start out on the same unit.
QString WidgetPlugin::domXml() const {
  return QStringLiteral(R"(<ui language="c++" displayname="Tarvik status control">
 <widget class="tarvik::qt::TarvikWidget" name="tarvikWidget">
  <property name="geometry">
   <rect><x>0</x><y>0</y><width>749</width><height>76</height></rect>
  </property>
 </widget>
</ui>
)");
}

WidgetCollection::WidgetCollection(QObject* parent) : QObject(parent) {
  widgets_.append(new WidgetPlugin(this));
}

}  // namespace tarvik::designer
