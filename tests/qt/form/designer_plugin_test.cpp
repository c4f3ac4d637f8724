// The Designer plugin as Designer and a run-time form loader meet it: loaded from the
// build tree with QPluginLoader, its widget box entry, and the widgets it makes: in
// Designer (initialized with a form editor) a control that only draws; elsewhere, as in
// a form that QUiLoader loads at run time, one that runs.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QUiLoader>
#include <QXmlStreamReader>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

#include "form_env.h"
#include "tarvik/qt/qt_runtime.h"
#include "tarvik/qt/tarvik_widget.h"

namespace tarvik::qt {
namespace {

QDesignerCustomWidgetInterface* LoadPlugin() {
  static QPluginLoader loader(QStringLiteral(TARVIK_DESIGNER_PLUGIN));
  auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(loader.instance());
  if (!collection) {
    ADD_FAILURE() << loader.errorString().toStdString();
    return nullptr;
  }
  const auto widgets = collection->customWidgets();
  EXPECT_EQ(widgets.size(), 1);
  return widgets.isEmpty() ? nullptr : widgets.front();
}

TEST(DesignerPlugin, OffersTheControlInAGroupOfItsOwnWithItsPropertiesEditable) {
  QDesignerCustomWidgetInterface* plugin = LoadPlugin();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->name(), "tarvik::qt::TarvikWidget");
  EXPECT_EQ(plugin->group(), "Tarvik");
  EXPECT_EQ(plugin->includeFile(), "tarvik/qt/tarvik_widget.h");
  EXPECT_FALSE(plugin->isContainer());
  EXPECT_FALSE(plugin->icon().pixmap(32, 32).isNull());
  // What a form gets when the control is dropped on it: a widget of the class, named.
  QXmlStreamReader xml(plugin->domXml());
  bool widgetFound = false;
  while (!xml.atEnd() && !widgetFound) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QLatin1String("widget")) {
      EXPECT_EQ(xml.attributes().value("class"), QLatin1String("tarvik::qt::TarvikWidget"));
      EXPECT_FALSE(xml.attributes().value("name").isEmpty());
      widgetFound = true;
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_TRUE(widgetFound);

  // Created without Designer (a form loaded at run time): the control runs.
  QWidget form;
  std::unique_ptr<QWidget> running(plugin->createWidget(&form));
  auto* control = qobject_cast<TarvikWidget*>(running.get());
  ASSERT_NE(control, nullptr);
  EXPECT_FALSE(control->DesignMode());
  const QMetaObject* meta = control->metaObject();
  for (const char* name : {"unitNumber", "machineIndex", "designation"}) {
    const QMetaProperty p = meta->property(meta->indexOfProperty(name));
    ASSERT_TRUE(p.isValid()) << name;
    EXPECT_TRUE(p.isWritable() && p.isDesignable() && p.hasNotifySignal()) << name;
  }
  for (const char* name : {"state", "communicationText", "errorText"}) {
    const QMetaProperty p = meta->property(meta->indexOfProperty(name));
    ASSERT_TRUE(p.isValid()) << name;
    EXPECT_TRUE(!p.isWritable() && !p.isDesignable() && p.hasNotifySignal()) << name;
  }
  control->setProperty("unitNumber", 9);
  control->setProperty("designation", "PLUGIN");
  EXPECT_TRUE(RunUntil([&] { return control->Control().State().Nummer == 9; }));
  running.reset();

  // A form loaded at run time finds the plugin in its folder: controls that run.
  QUiLoader uiLoader;
  uiLoader.clearPluginPaths();
  uiLoader.addPluginPath(QFileInfo(QStringLiteral(TARVIK_DESIGNER_PLUGIN)).absolutePath());
  QFile ui(QStringLiteral(TARVIK_FORM_UI));
  ASSERT_TRUE(ui.open(QIODevice::ReadOnly));
  std::unique_ptr<QWidget> loaded(uiLoader.load(&ui));
  ASSERT_NE(loaded, nullptr) << uiLoader.errorString().toStdString();
  auto* unit2 = loaded->findChild<TarvikWidget*>("unit2");
  ASSERT_NE(unit2, nullptr);
  EXPECT_FALSE(unit2->DesignMode());
  EXPECT_TRUE(RunUntil([&] { return unit2->Control().State().Nummer == 2; }));
  loaded.reset();

  // In Designer: drawn as the control comes up, its properties kept, no Init.
  QDesignerFormEditorInterface core;
  plugin->initialize(&core);
  EXPECT_TRUE(plugin->isInitialized());
  std::unique_ptr<QWidget> drawn(plugin->createWidget(&form));
  auto* shown = qobject_cast<TarvikWidget*>(drawn.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->DesignMode());
  shown->setProperty("unitNumber", 3);
  shown->setProperty("machineIndex", 1);
  shown->setProperty("designation", "DESIGN");
  QtRuntime::Instance().Loop().RunFor(Millis(100));
  EXPECT_EQ(shown->property("unitNumber").toInt(), 3);
  EXPECT_EQ(shown->property("designation").toString(), "DESIGN");
  EXPECT_EQ(shown->Control().State().Nummer, 0);
  EXPECT_FALSE(shown->Control().GetSurface().TimerStart.Enabled());
  EXPECT_TRUE(shown->Control().GetSurface().Ueberschrift.Text().empty());
  EXPECT_EQ(shown->state(), kAus);
  EXPECT_EQ(shown->grab().size(), QSize(749, 76));
}

}  // namespace
}  // namespace tarvik::qt
