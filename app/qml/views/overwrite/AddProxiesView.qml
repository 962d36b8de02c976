import QtQuick
import Ostrel.Widgets

// What the group edited in the sheet can still take as members: the basic strategies, the custom
// groups (never the group itself) and the configuration's proxies, each with its type. Added
// names follow the existing ones in the order they were pressed.
NameAddPicker {
    objectName: "addProxiesView"
    title: AppLocalizations.addProxies
    field: OverwriteStage.Proxies
    stageTag: "AddProxiesViewState_handleRealAdd"
}
