import QtQuick
import Ostrel.Widgets

// A row bound to a list of texts: it opens the list editor full size and hands the edited list
// (the page's result) to write() when the editor closes.
ListItem {
    id: config
    signal write(var value)
    kind: ListItem.Open
    blur: false
    forceFull: true
    page: Component {
        ListInputPage {}
    }
    pageProperties: ({ title: config.title, items: config.value || [] })
    onOpened: result => {
        if (result !== undefined && result !== null && result.length !== undefined)
            config.write(result.slice())
    }
}
