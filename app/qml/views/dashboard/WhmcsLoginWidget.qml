pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The billing account on the dashboard: the compact sign-in form until signed in; then the
// account, the number of plans (opening a sheet with all of them) and the first two plans. Three
// rows high, two when signed in with at most one plan.
WhmcsAccountCard {
    id: widget
    objectName: "whmcsLoginWidget"
    property WhmcsSessionWatcher session: WhmcsSessionWatcher {}
    readonly property int rows: widget.session.signedIn && widget.session.serviceCount < 2 ? 2 : 3

    // The last sheet opened, for its owner and tests.
    property var sheetHandle: null

    info: true
    implicitHeight: Theme.widgetHeight(rows) + 12

    // One body at a time, made when shown: the form until signed in, then the account.
    Item {
        id: body
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        implicitHeight: childrenRect.height
        Repeater {
            model: widget.session.signedIn ? 0 : 1
            delegate: WhmcsLoginForm {
                width: body.width
                height: body.height
                session: widget.session
                compact: true
            }
        }
        Repeater {
            model: widget.session.signedIn ? 1 : 0
            delegate: signedInView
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
            width: body.width
            height: body.height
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
            // The first two plans (a row goes with its plan, never shown without one).
            Repeater {
                model: Array.from(widget.session.services).slice(0, 2)
                delegate: WhmcsServiceRow {
                    id: row
                    required property var modelData
                    readonly property var plan: row.modelData
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    service: row.plan
                    onClicked: widget.sheetHandle = Navigator.showSheet(serviceSheet, { service: row.plan })
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
