import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The header of a group in the list layout: its icon (by the icon style), name and selected
// proxy; when unfolded the scroll-to-selected and delay-test buttons, when folded the group's
// type; and the fold toggle. Tapping the header folds or unfolds the group.
CommonCard {
    id: header
    property string groupName
    property string groupType
    property string testUrl
    property string groupIcon
    property bool expanded: false
    // none, standard or icon.
    property string iconStyle: "standard"
    // A delay test of this header is running; a second press is ignored.
    property bool testing: false

    signal toggled()
    signal scrollToSelected()

    type: CommonCard.Filled
    radius: Theme.ap(24)
    onClicked: toggled()

    // Tracks the group's selected proxy.
    ProxyCardState {
        id: selection
        groupName: header.groupName
        groupType: header.groupType
    }

    function runDelayTest() {
        if (testing)
            return
        testing = true
        const done = () => { header.testing = false }
        const task = header.delayTestTask ? header.delayTestTask() : null // qmllint disable
        if (task && task.then)
            task.then(done)
        else
            done()
    }
    // Set by the list: starts the test and returns its task.
    property var delayTestTask: null

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 0

        Rectangle {
            visible: header.iconStyle === "standard"
            Layout.preferredWidth: parent.height
            Layout.preferredHeight: parent.height
            Layout.rightMargin: 12
            radius: 12
            color: Theme.secondaryContainer
            CommonTargetIcon {
                anchors.centerIn: parent
                source: header.groupIcon
                size: Math.max(0, parent.height - Theme.ap(24))
            }
        }
        CommonTargetIcon {
            visible: header.iconStyle === "icon"
            Layout.rightMargin: 8
            source: header.groupIcon
            size: Math.max(0, parent.height - Theme.ap(16))
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            EmojiText {
                Layout.fillWidth: true
                plainText: header.groupName
                font: Theme.titleMedium
                color: Theme.onSurface
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                Layout.fillWidth: true
                visible: selection.shownName !== ""
                text: selection.shownName
                textFormat: Text.PlainText
                font: Theme.labelSmall
                color: Theme.withOpacity(Theme.onSurfaceVariant, 0.8)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        IconButton {
            visible: header.expanded
            objectName: "scrollToSelected"
            iconName: Theme.iconName(57441)
            tip: ProxiesTexts.scrollToSelected
            onClicked: header.scrollToSelected()
        }
        IconButton {
            visible: header.expanded
            objectName: "delayTest"
            Layout.rightMargin: 6
            enabled: !header.testing
            iconName: Theme.iconName(984767)
            tip: ProxiesTexts.delayTest
            onClicked: header.runDelayTest()
        }
        Text {
            visible: !header.expanded
            Layout.rightMargin: 6
            text: header.groupType
            textFormat: Text.PlainText
            font: Theme.labelMedium
            color: Theme.withOpacity(Theme.onSurfaceVariant, 0.8)
        }
        IconButton {
            objectName: "foldToggle"
            tip: header.expanded ? ProxiesTexts.showLess : ProxiesTexts.showMore
            ControlStyle.variant: ControlStyle.Tonal
            Scope.compactIconButtons: true
            contentItem: CommonExpandIcon {
                isExpanded: header.expanded
                size: 24
                color: Theme.onSecondaryContainer
            }
            onClicked: header.toggled()
        }
    }
}
