pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// One row of the list layout: up to `columns` proxy cards of one group, in full-row widths; a
// placeholder row (a folded group) takes no height. The cards of a group being unfolded slide in.
Item {
    id: row
    // The list whose sizes and state the row reads.
    required property ProxiesGroupList list
    required property string group
    required property bool placeholder
    required property var proxies
    required property int rowIndex
    width: row.list.width
    height: placeholder ? 0 : row.list.itemHeight + 8
    Row {
        x: 16
        spacing: 8
        visible: !row.placeholder
        Repeater {
            model: row.placeholder ? 0 : row.list.columns
            Item {
                id: cell
                required property int index
                readonly property var proxy: index < row.proxies.length ? row.proxies[index] : null
                readonly property int position: Math.min(8, row.rowIndex * row.list.columns + index)
                width: row.list.cardWidth
                height: row.list.itemHeight
                FadeSlideEnterBox {
                    anchors.fill: parent
                    animate: row.list.entering === row.group
                    delay: 20 * cell.position
                    offset: 32 + 8 * cell.position
                    ProxyCard {
                        visible: cell.proxy !== null
                        width: row.list.cardWidth
                        height: row.list.itemHeight
                        name: cell.proxy?.name ?? ""
                        type: cell.proxy?.type ?? ""
                        selected: cell.proxy?.selected ?? false
                        pinned: cell.proxy?.pinned ?? false
                        hasDelay: cell.proxy?.hasDelay ?? false
                        delay: cell.proxy?.delay ?? 0
                        pending: cell.proxy?.pending ?? false
                        desc: cell.proxy?.desc ?? ""
                        cardType: row.list.pageState.cardType
                        onTapped: row.list.groups.select(row.group, cell.proxy.name)
                        onDelayTapped: row.list.groups.testDelay(row.group, cell.proxy.name)
                    }
                }
            }
        }
    }
}
