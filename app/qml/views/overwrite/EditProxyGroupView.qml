pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The first page of a custom proxy group's editing sheet: name, type, icon, visibility, UDP, the
// member and provider lists, the member filters and the health check, and Delete for a stored
// group. Every row writes the group in the sheet's scope at once; Save stores it (refusing an
// empty or taken name), and leaving the sheet asks whether to save changes.
AdaptiveSheetScaffold {
    id: sheet
    objectName: "editProxyGroupView"
    readonly property ProxyGroupEditorState editor: ProxyGroupEditorState {
        scope: sheet.Scope.stateScope
        profileId: sheet.Scope.profileId
    }
    readonly property var group: sheet.editor.group
    readonly property real bodyHeight: Number.isFinite(sheet.Scope.sheetHeight) && sheet.Scope.sheetHeight < 1e7
                                       ? sheet.Scope.sheetHeight * 0.65 : column.implicitHeight

    title: sheet.editor.isNew ? AppLocalizations.addProxyGroup : AppLocalizations.editProxyGroup
    actions: [ViewRecords.iconButton(Theme.iconName(57686), () => sheet.save(), AppLocalizations.save)]

    function save() {
        sheet.editor.save(sheet)
    }
    function textOf(field: string): string {
        const value = sheet.editor.group[field]
        return value === null || value === undefined ? "" : String(value)
    }
    // Pushes the member page of the proxies, or of the providers, on the sheet's stack.
    function openMembers(providers: bool): var {
        const stack = sheet.StackView.view
        const props = { stateScope: sheet.Scope.stateScope, profileId: sheet.Scope.profileId }
        return stack ? stack.push(providers ? providersPage : proxiesPage, props) : null
    }
    function showTypeOptions() {
        Navigator.showDialog("options", {
            title: AppLocalizations.proxyType,
            options: sheet.editor.typeNames,
            value: sheet.group.type
        }).finished.connect(name => {
            if (typeof name === "string")
                sheet.editor.setType(name)
        })
    }
    // The icon editor is its own page on the sheet's stack; it reports the chosen icon once.
    function showIconEdit() {
        const stack = sheet.StackView.view
        if (!stack)
            return
        const page = stack.push(iconPage, { icon: sheet.textOf("icon") })
        if (!page)
            return
        page.finished.connect(icon => {
            sheet.editor.setIcon(icon)
            if (stack.currentItem === page)
                stack.pop()
        })
    }

    Flickable {
        id: flick
        objectName: "groupForm"
        implicitHeight: sheet.bodyHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            width: flick.width - 32
            spacing: 0
            Item { implicitHeight: sheet.bodyTopPadding }

            SectionV3 {
                Layout.fillWidth: true
                title: AppLocalizations.general
                OverwriteFormRow {
                    id: nameRow
                    objectName: "nameRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.name
                    TextField {
                        parent: nameRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        id: nameField
                        objectName: "nameField"
                        background: NoInputBorder {}
                        padding: 0
                        horizontalAlignment: TextInput.AlignRight
                        placeholderText: AppLocalizations.inputProxyGroupName
                        maximumLength: 64
                        Component.onCompleted: nameField.text = sheet.textOf("name")
                        onTextEdited: sheet.editor.setText("name", nameField.text)
                        onAccepted: sheet.save()
                    }
                }
                OverwriteFormRow {
                    id: typeRow
                    objectName: "typeRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.proxyType
                    pressAction: () => sheet.showTypeOptions()
                    Text {
                        parent: typeRow.trailingSlot
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width)
                        elide: Text.ElideRight
                        text: sheet.group.type
                        textFormat: Text.PlainText
                        color: Theme.onSurfaceVariant
                        font: Theme.bodyLarge
                    }
                }
                OverwriteFormRow {
                    id: iconRow
                    objectName: "iconRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.icon
                    pressAction: () => sheet.showIconEdit()
                    TooltipText {
                        parent: iconRow.trailingSlot
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width)
                        readonly property string icon: sheet.textOf("icon")
                        text: icon.length > 0 ? icon : AppLocalizations.optional
                        color: sheet.group.icon === null || sheet.group.icon === undefined ? Theme.outline : Theme.onSurfaceVariant
                        font: Theme.bodyLarge
                    }
                }
                OverwriteFormRow {
                    id: hiddenRow
                    objectName: "hiddenRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.hideFromList
                    pressAction: () => sheet.editor.flip("hidden")
                    Switch {
                        parent: hiddenRow.trailingSlot
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "hiddenSwitch"
                        checked: sheet.group.hidden === true
                        onToggled: sheet.editor.flip("hidden")
                    }
                }
                OverwriteFormRow {
                    id: udpRow
                    objectName: "udpRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.disableUDP
                    pressAction: () => sheet.editor.flip("disableUDP")
                    Switch {
                        parent: udpRow.trailingSlot
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "udpSwitch"
                        checked: sheet.group.disableUDP === true
                        onToggled: sheet.editor.flip("disableUDP")
                    }
                }
            }

            SectionV3 {
                Layout.fillWidth: true
                title: AppLocalizations.proxies
                OverwriteFormRow {
                    id: proxiesRow
                    objectName: "proxiesRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.selectProxies
                    invalid: !sheet.editor.proxiesValid
                    pressAction: () => sheet.openMembers(false)
                    MembersTrailing {
                        parent: proxiesRow.trailingSlot
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        valid: sheet.editor.proxiesValid
                        includeAll: sheet.group.includeAllProxies === true
                        count: sheet.group.proxies ? sheet.group.proxies.length : 0
                        message: AppLocalizations.proxyDetectedAbnormal
                    }
                }
                OverwriteFormRow {
                    id: providersRow
                    objectName: "providersRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.selectProxyProviders
                    invalid: !sheet.editor.useValid
                    pressAction: () => sheet.openMembers(true)
                    MembersTrailing {
                        parent: providersRow.trailingSlot
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        valid: sheet.editor.useValid
                        includeAll: sheet.group.includeAllProviders === true
                        count: sheet.group.use ? sheet.group.use.length : 0
                        message: AppLocalizations.proxyProviderDetectedAbnormal
                    }
                }
                OverwriteFormRow {
                    id: filterRow
                    objectName: "filterRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.proxyFilter
                    invalid: !sheet.editor.filterValid
                    GroupTextField {
                        parent: filterRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        editor: sheet.editor
                        field: "filter"; limit: 1024
                    }
                }
                OverwriteFormRow {
                    id: excludeFilterRow
                    objectName: "excludeFilterRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.excludeProxyFilter
                    invalid: !sheet.editor.excludeFilterValid
                    GroupTextField {
                        parent: excludeFilterRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        editor: sheet.editor
                        field: "excludeFilter"; limit: 1024
                    }
                }
                OverwriteFormRow {
                    id: excludeTypeRow
                    objectName: "excludeTypeRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.excludeType
                    GroupTextField {
                        parent: excludeTypeRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        editor: sheet.editor
                        field: "excludeType"; limit: 64
                    }
                }
                OverwriteFormRow {
                    id: expectedStatusRow
                    objectName: "expectedStatusRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.expectedStatus
                    GroupTextField {
                        parent: expectedStatusRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        editor: sheet.editor
                        field: "expectedStatus"; limit: 128
                    }
                }
            }

            SectionV3 {
                Layout.fillWidth: true
                title: AppLocalizations.other
                OverwriteFormRow {
                    id: urlRow
                    objectName: "urlRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.testUrl
                    GroupTextField {
                        parent: urlRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        editor: sheet.editor
                        field: "url"; limit: 2048; inputMethodHints: Qt.ImhUrlCharactersOnly
                    }
                }
                OverwriteFormRow {
                    id: maxFailedTimesRow
                    objectName: "maxFailedTimesRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.maxFailedTimes
                    GroupTextField {
                        parent: maxFailedTimesRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        editor: sheet.editor
                        field: "maxFailedTimes"; number: true
                    }
                }
                OverwriteFormRow {
                    id: lazyRow
                    objectName: "lazyRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.testWhenUsed
                    pressAction: () => sheet.editor.flip("lazy")
                    Switch {
                        parent: lazyRow.trailingSlot
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "lazySwitch"
                        checked: sheet.group.lazy === true
                        onToggled: sheet.editor.flip("lazy")
                    }
                }
                OverwriteFormRow {
                    id: intervalRow
                    objectName: "intervalRow"
                    Layout.fillWidth: true
                    title: AppLocalizations.testInterval
                    GroupTextField {
                        parent: intervalRow.trailingSlot
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        editor: sheet.editor
                        field: "interval"; number: true
                    }
                }
            }

            SectionV3 {
                Layout.fillWidth: true
                title: AppLocalizations.action
                OverwriteFormRow {
                    objectName: "deleteRow"
                    Layout.fillWidth: true
                    visible: !sheet.editor.isNew
                    title: AppLocalizations.delete
                    titleStyle: Theme.bodyLarge
                    pressAction: () => sheet.editor.remove(sheet)
                    titleColor: Theme.error
                }
            }
            Item { implicitHeight: 20 }
        }
    }

    // A text field of the group, filling the row's value part: starts from the stored text once
    // and writes every edit. Number fields take digits only and store nothing when emptied.
    component GroupTextField: TextField {
        id: groupField
        required property ProxyGroupEditorState editor
        property string field
        property int limit: 1024
        property bool number: false
        objectName: groupField.field + "Field"
        background: NoInputBorder {}
        padding: 0
        horizontalAlignment: TextInput.AlignRight
        placeholderText: AppLocalizations.optional
        maximumLength: groupField.number ? 10 : groupField.limit
        validator: groupField.number ? digits : null
        inputMethodHints: groupField.number ? Qt.ImhDigitsOnly : Qt.ImhNoPredictiveText
        Component.onCompleted: {
            const value = groupField.editor.group[groupField.field]
            groupField.text = value === null || value === undefined ? "" : String(value)
        }
        onTextEdited: groupField.number ? groupField.editor.setNumber(groupField.field, groupField.text)
                                        : groupField.editor.setText(groupField.field, groupField.text)
        RegularExpressionValidator {
            id: digits
            regularExpression: /[0-9]{0,10}/
        }
    }

    // The value part of a members row: a tip when a name no longer exists, else a check when all
    // are included, else the count; then the forward arrow.
    component MembersTrailing: Row {
        id: members
        property bool valid: true
        property bool includeAll: false
        property int count: 0
        property string message
        spacing: 2
        InfoMessageButton {
            objectName: "membersInvalidTip"
            anchors.verticalCenter: parent.verticalCenter
            visible: !members.valid
            message: members.message
        }
        Icon {
            objectName: "includeAllCheck"
            anchors.verticalCenter: parent.verticalCenter
            visible: members.valid && members.includeAll
            name: Theme.iconName(57690)
            size: Theme.ap(20)
            color: Theme.harmonized("#69F0AE")
        }
        CommonCard {
            objectName: "membersCount"
            anchors.verticalCenter: parent.verticalCenter
            visible: members.valid && !members.includeAll
            radius: 16
            implicitWidth: Math.max(32, countText.implicitWidth + 8)
            implicitHeight: countMetrics.height + 6
            Text {
                id: countText
                anchors.centerIn: parent
                text: members.count
                font: Theme.bodySmall
                color: Theme.onSurface
            }
            FontMetrics {
                id: countMetrics
                font: Theme.bodySmall
            }
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: Theme.iconName(57500)
            color: Theme.withOpacity(Theme.onSurface, 0.6)
        }
    }

    Component {
        id: iconPage
        IconEditView {}
    }
    Component {
        id: proxiesPage
        EditProxiesView {}
    }
    Component {
        id: providersPage
        EditProxyProvidersView {}
    }
}
