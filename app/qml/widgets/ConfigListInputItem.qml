import QtQuick
import Ostrel.Widgets

// Components below are handed to loaders of other files, so they cannot be bound to this file
// and reach its ids through their creation context.
// qmllint disable unqualified
// A row bound to a list of texts: it opens the list editor full size and hands the edited list
// to write() when the editor closes.
ListItem {
    id: config
    signal write(var value)
    kind: ListItem.Open
    blur: false
    forceFull: true
    page: Component {
        ListInputPage {
            title: config.title
            itemMaxLength: 512
        }
    }
    pageProperties: ({ items: config.value || [], leave: list => config.write(list) })
}
