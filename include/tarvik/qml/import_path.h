// Where the QML module Tarvik lies for a scene's engine to find it: the QML import path
// beside the control library: lib/qml of an install (TARVIK_QML_INSTALL_DIR), wherever the
// prefix has been moved to; qml/ of the build tree. A host adds it to its engine before it loads a scene that
// imports Tarvik:
//
//   engine.addImportPath(tarvik::qml::ImportPath());
#pragma once

#include <QString>

#include "tarvik/qml/export.h"

namespace tarvik::qml {

TARVIK_QML_EXPORT QString ImportPath();

}  // namespace tarvik::qml
