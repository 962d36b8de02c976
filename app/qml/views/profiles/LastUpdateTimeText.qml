import QtQuick
import Ostrel.Widgets
import Ostrel.Views

// How long ago a profile was last updated ("" without a date), refreshed every minute.
Text {
    id: label
    property var dateTime: null
    property ProfilesPageState pageState

    TickBuilder { id: ticker }
    text: {
        void ticker.tick
        return label.pageState ? label.pageState.lastUpdateText(label.dateTime) : ""
    }
    textFormat: Text.PlainText
    elide: Text.ElideRight
    maximumLineCount: 1
    font: Theme.bodySmall
    color: Theme.withOpacity(Theme.onSurfaceVariant, 0.6)
}
