#include "tarvik/qml/import_path.h"

#include "tarvik/library_folder.h"

namespace tarvik::qml {

QString ImportPath() {
  // The import path lies at the same place relative to the control library in the build
  // tree and in an install.
  return QString::fromStdString(LibraryFolder()) + QStringLiteral("/" TARVIK_QML_LIB_TO_IMPORT);
}

}  // namespace tarvik::qml
