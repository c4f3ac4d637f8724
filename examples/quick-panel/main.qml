// Three controls in a column, one per unit. Each is configured with the properties it is
// given once it is made, and follows its unit from then on.
import QtQuick
import QtQuick.Window
import Tarvik

Window {
    title: "Tarvik – Qt Quick panel"
    width: column.implicitWidth
    height: column.implicitHeight
    visible: true

    Column {
        id: column

        TarvikControl { unitNumber: 1; machineIndex: 0; designation: "M1"; onReportHandedOver: (number, source, description) => console.log("unit 1:", number, source, description) }
        TarvikControl { unitNumber: 2; machineIndex: 0; designation: "M1"; onReportHandedOver: (number, source, description) => console.log("unit 2:", number, source, description) }
        TarvikControl {
            unitNumber: 3
            machineIndex: 0
            designation: "M1"
            onStateChanged: console.log("unit 3: state", state)
            onReportHandedOver: (number, source, description) => console.log("unit 3:", number, source, description)
        }
    }
}
