import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// A titled group of rows drawn as one card: each shown row is tagged with its place in the group
// (one row StartAndEnd, else Start, Middle ..., End) for DecorationListItem. A section without
// shown rows shows nothing, not even its title.
ColumnLayout {
    id: section
    property string title
    default property alias items: column.data
    readonly property int count: tagger.count
    spacing: 0

    ListHeader {
        Layout.fillWidth: true
        visible: section.title.length > 0 && tagger.count > 0
        title: section.title
    }
    ColumnLayout {
        id: column
        Layout.fillWidth: true
        spacing: 0
    }
    PositionTagger {
        id: tagger
        container: column
    }
}
