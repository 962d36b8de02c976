pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// A titled run of rows with hairline dividers between them (separated), the title only when
// there are shown rows. The first section of a page (isFirst) keeps a smaller top margin.
ColumnLayout {
    id: section
    property string title
    property bool isFirst: false
    property bool separated: true
    default property alias items: column.data
    readonly property int count: tagger.count
    spacing: 0

    ListHeader {
        objectName: "sectionHeader"
        Layout.fillWidth: true
        visible: section.title.length > 0 && tagger.count > 0
        title: section.title
        topInset: section.isFirst ? Theme.ap(8) : 24 * Theme.mAp(1)
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight
        implicitWidth: column.implicitWidth
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
        }
        Repeater {
            objectName: "sectionDividers"
            model: section.separated ? Math.max(0, tagger.count - 1) : 0
            Rectangle {
                required property int index
                readonly property Item row: tagger.itemAt(index)
                y: row ? row.y + row.height : 0
                width: parent.width
                height: 1
                color: Theme.outlineVariant
            }
        }
    }
    PositionTagger {
        id: tagger
        tagPositions: false
        container: column
    }
}
