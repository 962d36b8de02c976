pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The tools destination: the brand header (five taps turn developer mode on), the "More" list of
// the destinations the bar or the rail does not show, and the contact section.
AppScaffold {
    id: tools
    objectName: "toolsView"
    title: watcher.title

    ToolsWatcher {
        id: watcher
    }

    Flickable {
        id: list
        anchors.fill: parent
        contentHeight: column.implicitHeight + 20
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: list.width
            spacing: 0

            DeveloperModeDetector {
                id: detector
                objectName: "brandHeader"
                Layout.fillWidth: true
                implicitHeight: brand.implicitHeight
                onEnabled: watcher.enableDeveloperMode()
                RowLayout {
                    id: brand
                    width: detector.width
                    spacing: 8
                    Image {
                        Layout.leftMargin: 16 + 12
                        Layout.topMargin: 16 + 12
                        Layout.bottomMargin: 16 + 12
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 64
                        source: "qrc:/assets/images/icon.png"
                        sourceSize.width: 128
                        sourceSize.height: 128
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                    }
                    ColumnLayout {
                        Layout.leftMargin: 12
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            objectName: "appName"
                            text: "Kyv Access"
                            textFormat: Text.PlainText
                            font: Theme.headlineSmall
                            color: Theme.onSurface
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                            Layout.fillWidth: true
                        }
                        Text {
                            objectName: "versionText"
                            text: "V" + watcher.versionText
                            textFormat: Text.PlainText
                            font: Theme.labelLarge
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
            }

            ListHeader {
                objectName: "moreHeader"
                Layout.fillWidth: true
                visible: watcher.moreItems.length > 0
                title: watcher.moreTitle
            }
            Repeater {
                model: watcher.moreItems
                delegate: ColumnLayout {
                    id: moreRow
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    ListItem {
                        id: moreItem
                        objectName: "more_" + moreRow.modelData.label
                        Layout.fillWidth: true
                        kind: ListItem.Open
                        title: moreRow.modelData.title
                        subtitle: moreRow.modelData.description
                        contentLeft: 16
                        contentRight: 16
                        titleGap: 12
                        maxWidth: 400
                        blur: true
                        forceFull: false
                        page: Qt.createComponent(moreRow.modelData.url)
                        Icon {
                            parent: (moreItem.contentItem as ListTile).leadingSlot
                            name: moreRow.modelData.icon
                            color: Theme.onSurfaceVariant
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        visible: moreRow.index < watcher.moreItems.length - 1
                        color: Theme.outlineVariant
                    }
                }
            }

            Section {
                objectName: "contactSection"
                Layout.fillWidth: true
                title: "Contact"
                separated: false
                ListItem {
                    id: webSiteItem
                    objectName: "webSite"
                    Layout.fillWidth: true
                    title: watcher.webSite.replace(/^https?:\/\//, "")
                    contentLeft: 16
                    contentRight: 16
                    titleGap: 12
                    Icon {
                        parent: (webSiteItem.contentItem as ListTile).trailingSlot
                        name: "language"
                    }
                    onTapped: watcher.openUrl(watcher.webSite)
                }
                ListItem {
                    id: emailItem
                    objectName: "email"
                    Layout.fillWidth: true
                    title: watcher.email.replace(/^mailto:/, "")
                    contentLeft: 16
                    contentRight: 16
                    titleGap: 12
                    Icon {
                        parent: (emailItem.contentItem as ListTile).trailingSlot
                        name: "mail_outline"
                    }
                    onTapped: watcher.openUrl(watcher.email)
                }
            }
        }
    }
}
