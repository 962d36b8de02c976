import QtQuick
import Ostrel.Widgets

// A pick-one row bound to one setting: the subtitle is the current value's text unless a subtitle
// is given; a chosen option goes to write(), a dismissed dialog changes nothing.
ListItem {
    id: config
    property string fixedSubtitle
    signal write(var value)
    kind: ListItem.Options
    subtitle: fixedSubtitle.length > 0 ? fixedSubtitle : (value === undefined ? "" : textBuilder.call(null, value))
    onPicked: result => { if (result !== undefined) config.write(result) }
}
