pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ostrel.Views
import Ostrel.Widgets

// A sheet listing every plan of the account; a plan opens its own sheet.
DashboardSheet {
    id: sheet
    objectName: "whmcsPlansSheet"
    property WhmcsSessionWatcher session
    // The plan sheet opened last, for its owner and tests.
    property var sheetHandle: null
    title: session ? AppLocalizations.whmcsServiceCount(session.serviceCount) : ""

    Component {
        id: serviceSheet
        WhmcsServiceSheet {}
    }
    Item {
        width: parent ? parent.width : 0
        implicitHeight: rows.implicitHeight + 32
        height: implicitHeight
        ColumnLayout {
            id: rows
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 8
            Repeater {
                model: sheet.session ? sheet.session.services : []
                delegate: WhmcsServiceRow {
                    id: planRow
                    required property var modelData
                    Layout.fillWidth: true
                    service: modelData
                    onClicked: sheet.sheetHandle = Navigator.showSheet(serviceSheet, { service: planRow.modelData })
                }
            }
        }
    }
}
