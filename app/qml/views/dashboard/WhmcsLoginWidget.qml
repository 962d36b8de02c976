import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The billing account on the dashboard: the compact sign-in form until signed in; then the
// account, the number of plans (opening a sheet with all of them) and the first two plans. Three
// rows high, two when signed in with at most one plan.
// The widget's components reach its id through their creation context.
// qmllint disable unqualified
WhmcsAccountCard {
    id: widget
    objectName: "whmcsLoginWidget"
    property WhmcsSessionWatcher session: WhmcsSessionWatcher {}
    readonly property int rows: widget.session.signedIn && widget.session.serviceCount < 2 ? 2 : 3

    // The last sheet opened, for its owner and tests.
    property var sheetHandle: null

    info: true
    implicitHeight: Theme.widgetHeight(rows) + 12

    Loader {
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        sourceComponent: widget.session.signedIn ? signedInView : formView
    }

    Component {
        id: formView
        WhmcsLoginForm {
            session: widget.session
            compact: true
        }
    }

    Component {
        id: serviceSheet
        WhmcsServiceSheet {}
    }
    Component {
        id: plansSheet
        WhmcsPlansSheet {}
    }

    Component {
        id: signedInView
        ColumnLayout {
            spacing: 0
            WhmcsAccountHeader {
                Layout.fillWidth: true
                session: widget.session
                compact: true
            }
            TooltipText {
                objectName: "noServiceText"
                Layout.fillWidth: true
                visible: widget.session.serviceCount === 0
                text: AppLocalizations.whmcsNoService
                font: Theme.titleSmall
                color: Theme.withOpacity(Theme.onSurface, 0.6)
            }
            AbstractButton {
                objectName: "serviceCountButton"
                visible: widget.session.serviceCount > 0
                padding: 0
                contentItem: Text {
                    text: AppLocalizations.whmcsServiceCount(widget.session.serviceCount)
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font: Theme.titleSmall
                    color: Theme.primary
                }
                onClicked: widget.sheetHandle = Navigator.showSheet(plansSheet, { session: widget.session })
            }
            Repeater {
                model: widget.session.services.slice(0, 2)
                delegate: WhmcsServiceRow {
                    id: row
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    service: modelData
                    onClicked: widget.sheetHandle = Navigator.showSheet(serviceSheet, { service: row.modelData })
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
