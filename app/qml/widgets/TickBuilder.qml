import QtQuick
import Ostrel.Widgets

// A minute ticker for labels of relative times: tick grows by one every interval while the page
// is shown and the window is in the foreground; bind texts to tick to refresh them.
Item {
    id: ticker
    property int tick: 0
    property int interval: 60000
    ActivePolling {
        name: "TickBuilder"
        interval: ticker.interval
        poll: () => { ticker.tick += 1 }
    }
}
