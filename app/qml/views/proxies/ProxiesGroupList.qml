import QtQuick
import Ostrel.Widgets

// The list of the list layout. It carries what its section headers and rows read and call; they
// reach it as their attached view.
ListView {
    id: list
    required property ProxiesPageState pageState
    readonly property ProxiesListModel groups: list.model as ProxiesListModel
    property int columns: 1
    property real itemHeight: 0
    property real headerHeight: 0
    property real cardWidth: 0
    // The group whose cards play the enter animation.
    property string entering: ""
    signal toggled(string group)
    signal scrollToSelected(string group)
}
