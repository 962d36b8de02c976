pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The geo databases the core reads: each file's size and age, a fresh download through the core,
// its download address, and the automatic update with its interval.
AppScaffold {
    id: page
    objectName: "resourcesPage"
    title: AppLocalizations.resources

    readonly property alias model: geoModel

    GeoResourcesModel { id: geoModel }

    function editInterval() {
        Navigator.showDialog("input", {
            title: AppLocalizations.geoAutoUpdateInterval,
            value: String(geoModel.interval),
            suffix: AppLocalizations.hours,
            validate: text => geoModel.intervalError(text),
        }).finished.connect(text => {
            if (text !== undefined && text !== null)
                geoModel.setIntervalText(text)
        })
    }

    function editUrl(row, name, url, defaultUrl) {
        Navigator.showDialog("input", {
            title: name,
            value: url,
            hint: defaultUrl,
            maxLength: 2048,
            validate: text => geoModel.urlError(text),
        }).finished.connect(text => {
            if (text === undefined || text === null || text === url)
                return
            const error = geoModel.setUrl(row, text)
            if (error.length > 0)
                Navigator.showDialog("message", { title: name, text: error, confirmText: AppLocalizations.confirm })
        })
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: CommonScrollBar {}
        ColumnLayout {
            id: column
            x: 16
            width: parent.width - 32
            spacing: 16
            SectionV3 {
                Layout.fillWidth: true
                title: AppLocalizations.geoOptions
                DecorationListItem {
                    id: autoUpdateRow
                    objectName: "autoUpdateRow"
                    Layout.fillWidth: true
                    contentLeft: 16
                    contentRight: 8
                    titleGap: 8
                    title: AppLocalizations.geoAutoUpdate
                    onClicked: geoModel.setAutoUpdate(!geoModel.autoUpdate)
                    Switch {
                        parent: autoUpdateRow.tile.trailingSlot
                        objectName: "autoUpdateSwitch"
                        checked: geoModel.autoUpdate
                        onToggled: geoModel.setAutoUpdate(checked)
                    }
                }
                DecorationListItem {
                    id: intervalRow
                    objectName: "intervalRow"
                    Layout.fillWidth: true
                    contentLeft: 16
                    contentRight: 16
                    titleGap: 8
                    title: AppLocalizations.geoAutoUpdateInterval
                    onClicked: page.editInterval()
                    Text {
                        parent: intervalRow.tile.trailingSlot
                        objectName: "intervalText"
                        text: geoModel.intervalText
                        font.pixelSize: Theme.bodyMedium.pixelSize
                        font.family: Theme.bodyMedium.family
                        font.weight: Font.DemiBold
                        color: Theme.onSurface
                    }
                }
            }
            SectionV3 {
                Layout.fillWidth: true
                title: AppLocalizations.geoResources
                Repeater {
                    model: geoModel
                    DecorationListItem {
                        id: row
                        required property int index
                        required property string name
                        required property bool hasInfo
                        required property string sizeText
                        required property string ageText
                        required property string url
                        required property string defaultUrl
                        required property bool updating
                        Layout.fillWidth: true
                        contentLeft: 16
                        contentRight: 8
                        titleGap: 8
                        title: row.name
                        // The file's size and age, when it has them.
                        Repeater {
                            model: row.hasInfo ? 1 : 0
                            Row {
                                parent: row.tile.subtitleSlot
                                topPadding: 4
                                bottomPadding: 2
                                spacing: 4
                                MetaChip { label: row.sizeText }
                                MetaChip { label: row.ageText }
                            }
                        }
                        // The menu of a file with a download address.
                        Repeater {
                            model: row.url.length > 0 ? 1 : 0
                            Item {
                                parent: row.tile.trailingSlot
                                implicitWidth: 48
                                implicitHeight: 48
                                CommonCircleLoading {
                                    anchors.fill: parent
                                    anchors.margins: 12
                                    visible: row.updating
                                }
                                PopupBox {
                                    id: box
                                    anchors.centerIn: parent
                                    visible: !row.updating
                                    popup: Component {
                                        PopupMenu {
                                            items: [
                                                { label: AppLocalizations.edit, iconName: "edit",
                                                  onPressed: () => page.editUrl(row.index, row.name, row.url, row.defaultUrl) },
                                                { label: AppLocalizations.sync, iconName: "sync",
                                                  onPressed: () => geoModel.sync(row.index) },
                                            ]
                                        }
                                    }
                                    IconButton {
                                        objectName: "geoMore_" + row.name
                                        iconName: "more_vert"
                                        tip: AppLocalizations.more
                                        onClicked: box.open(Qt.point(0, 0))
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
