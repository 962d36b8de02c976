import QtQuick
import Ostrel.Widgets

// A switch row bound to one setting: it shows value (bound by the page to a watcher) and hands
// the user's change to write(); it keeps no copy of the setting.
ListItem {
    id: config
    signal write(var value)
    kind: ListItem.Toggle
    onSwitched: next => config.write(next)
}
