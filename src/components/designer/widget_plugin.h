// The control in Qt Designer: its entry in the widget box (a group of its own, the lamp
// as its icon), the widget Designer draws on a form and what a form keeps of it.
#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace tarvik::designer {

class WidgetPlugin : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_INTERFACES(QDesignerCustomWidgetInterface)

 public:
  explicit WidgetPlugin(QObject* parent = nullptr) : QObject(parent) {}

  // Qt Designer's interface keeps its names.
  // NOLINTBEGIN(readability-identifier-naming)
  QString name() const override;
  QString group() const override;
  QString toolTip() const override;
  QString whatsThis() const override;
  QString includeFile() const override;
  QIcon icon() const override;
  bool isContainer() const override { return false; }
  // In Designer (initialized with its form editor) the widget is in design mode: it
  // draws the surface as the control comes up and calls no Init, so that Designer's
  // process reaches for no unit. A form loaded at run time (QUiLoader, which does not
  // initialize the plugin) gets a widget that runs.
  QWidget* createWidget(QWidget* parent) override;
  bool isInitialized() const override { return initialized_; }
  void initialize(QDesignerFormEditorInterface* core) override;
  QString domXml() const override;
  // NOLINTEND(readability-identifier-naming)

 private:
  bool initialized_ = false;
  bool inDesigner_ = false;
};

// What Designer loads: the collection of our widgets, the control alone for now.
class WidgetCollection : public QObject, public QDesignerCustomWidgetCollectionInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
  Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

 public:
  explicit WidgetCollection(QObject* parent = nullptr);
  // NOLINTNEXTLINE(readability-identifier-naming)
  QList<QDesignerCustomWidgetInterface*> customWidgets() const override { return widgets_; }

 private:
  QList<QDesignerCustomWidgetInterface*> widgets_;
};

}  // namespace tarvik::designer
