pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The billing-account page: the sign-in form until signed in; then the account header above the
// plan list, one opened plan's detail, or a spinner while the plans are refreshed. The opened plan
// survives a refresh and is closed only by its back button. A long press on the title opens the
// tools page.
AppScaffold {
    id: page
    objectName: "whmcsLoginView"
    title: session.signedIn ? AppLocalizations.account : AppLocalizations.login

    property WhmcsSessionWatcher session: WhmcsSessionWatcher {}
    // The id of the opened plan; "" shows the list.
    property string openedId: ""
    readonly property var openedService: {
        const services = page.session.services // looked up again whenever the plans change
        return page.session.signedIn && page.openedId.length > 0 && services.length > 0
            ? page.session.service(page.openedId) : undefined
    }

    onTitlePressAndHold: Navigator.push(toolsPage)
    Component {
        id: toolsPage
        ToolsView {}
    }

    Flickable {
        id: list
        anchors.fill: parent
        contentHeight: box.height + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: CommonScrollBar {}

        Item {
            id: box
            x: 16
            y: 16
            width: Math.max(list.width - 32, 0)
            height: Math.max(page.session.signedIn ? 0 : Math.max(list.height - 32, 0), column.implicitHeight)
            ColumnLayout {
                id: column
                width: Math.min(600, box.width)
                x: (box.width - width) / 2
                y: page.session.signedIn ? 0 : (box.height - implicitHeight) / 2
                spacing: 0

                WhmcsAccountCard {
                    objectName: "signInCard"
                    visible: !page.session.signedIn
                    Layout.fillWidth: true
                    info: true
                    // The form, made while signed out; the card takes its height.
                    Item {
                        id: signInBody
                        width: parent ? parent.width : 0
                        implicitHeight: childrenRect.height
                        Repeater {
                            model: page.session.signedIn ? 0 : 1
                            delegate: WhmcsLoginForm {
                                width: signInBody.width
                                session: page.session
                            }
                        }
                    }
                }
                WhmcsAccountCard {
                    visible: page.session.signedIn
                    Layout.fillWidth: true
                    WhmcsAccountHeader {
                        width: parent ? parent.width : 0
                        session: page.session
                    }
                }
                // Signed in: a spinner while the plans are refreshed, else the opened plan or the list;
                // only the body shown is made.
                ColumnLayout {
                    objectName: "accountBody"
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    visible: page.session.signedIn
                    spacing: 0
                    Repeater {
                        model: page.session.signedIn && page.session.refreshing ? 1 : 0
                        delegate: refreshingView
                    }
                    // The card holds the plan it shows, and goes with it.
                    Repeater {
                        model: page.session.signedIn && !page.session.refreshing && page.openedService !== undefined
                               ? [page.openedService] : []
                        delegate: planDetail
                    }
                    Repeater {
                        model: page.session.signedIn && !page.session.refreshing && page.openedService === undefined ? 1 : 0
                        delegate: planList
                    }
                }
            }
        }
    }

    Component {
        id: refreshingView
        WhmcsAccountCard {
            objectName: "refreshingCard"
            Layout.fillWidth: true
            Item {
                width: parent ? parent.width : 0
                implicitHeight: 32 + 32 + 32
                CommonCircleLoading {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                }
            }
        }
    }

    Component {
        id: planDetail
        WhmcsAccountCard {
            id: detailCard
            objectName: "planDetailCard"
            required property var modelData
            Layout.fillWidth: true
            ColumnLayout {
                width: parent ? parent.width : 0
                spacing: 12
                WhmcsPlanTitle {
                    Layout.fillWidth: true
                    service: detailCard.modelData
                    back: true
                    showStatus: true
                    onBackClicked: page.openedId = ""
                }
                WhmcsPlanDetail {
                    Layout.fillWidth: true
                    service: detailCard.modelData
                }
            }
        }
    }

    Component {
        id: planList
        ColumnLayout {
            objectName: "planList"
            Layout.fillWidth: true
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                Layout.bottomMargin: 8
                spacing: 8
                TooltipText {
                    Layout.fillWidth: true
                    text: AppLocalizations.whmcsServices
                    font: Theme.titleSmall
                    color: Theme.onSurface
                }
                MetaChip {
                    objectName: "sampleChip"
                    visible: page.session.isSample
                    label: AppLocalizations.whmcsSampleData
                }
            }
            ColumnLayout {
                objectName: "noPlans"
                visible: page.session.serviceCount === 0
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.bottomMargin: 24
                spacing: 16
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: AppLocalizations.whmcsNoPlans
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.withOpacity(Theme.onSurface, 0.6)
                }
            }
            Repeater {
                model: page.session.services
                delegate: WhmcsPlanCard {
                    id: planCard
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    service: modelData
                    onOpen: page.openedId = planCard.modelData.id
                    onUse: page.session.useService(planCard.modelData.id)
                }
            }
            Button {
                id: orderButton
                objectName: "orderButton"
                Layout.fillWidth: true
                enabled: page.session.orderUrl.length > 0
                ControlStyle.variant: ControlStyle.Tonal
                // The icon is a glyph of the icon font, beside the label in the button's colour.
                readonly property color contentColor: enabled ? Theme.onSecondaryContainer : Theme.withOpacity(Theme.onSurface, 0.38)
                // The label row is named so the item can take its size.
                // qmllint disable deferred-property-id
                contentItem: Item {
                    implicitWidth: orderRow.implicitWidth
                    implicitHeight: orderRow.implicitHeight
                    Row {
                        id: orderRow
                        anchors.centerIn: parent
                        spacing: 8
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: Theme.iconName(0xF37F)
                            size: 18
                            color: orderButton.contentColor
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: AppLocalizations.whmcsOrderPlans
                            textFormat: Text.PlainText
                            font: Theme.labelLarge
                            color: orderButton.contentColor
                        }
                    }
                }
                // qmllint enable deferred-property-id
                onClicked: page.session.openOrder()
            }
        }
    }
}
