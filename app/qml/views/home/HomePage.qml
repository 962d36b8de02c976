import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The root page of the main window: the destinations of the view mode in a page view, with the
// rail beside it in the wider views and the bottom bar under it in the mobile view. It shows
// nothing until the view has a size. Back goes to the shown page first, then closes.
// It is the root page of the NavigatorHost (initialPage), which asks it for back and pushes pages
// onto its nestedStack.
Item {
    id: home
    objectName: "homePage"

    // Where pages pushed through the Navigator appear: the shown destination's own stack in the
    // wider views, none (the root stack) in the mobile view.
    readonly property StackView nestedStack: frame.item ? (frame.item as HomeBackScopeContainer).nestedStack : null

    NavigationWatcher {
        id: navigationWatcher
    }

    readonly property var backLayer: function() {
        return frame.item ? (frame.item as HomeBackScopeContainer).back() : false
    }
    Component.onCompleted: BackDispatcher.push(home.backLayer)

    Loader {
        id: frame
        objectName: "homeFrame"
        anchors.fill: parent
        active: navigationWatcher.viewReady
        // The frame watches the navigation on its own (a watcher reads the same cells).
        sourceComponent: HomeBackScopeContainer {
            id: container
            navigation: NavigationWatcher {}
            pageView: pageView
            AppSidebarContainer {
                anchors.fill: parent
                navigation: container.navigation
                HomeShell {
                    navigation: container.navigation
                    HomePageView {
                        id: pageView
                        navigation: container.navigation
                    }
                }
            }
        }
    }
}
