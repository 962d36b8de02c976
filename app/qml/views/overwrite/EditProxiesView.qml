import QtQuick
import Ostrel.Widgets

// The members of the group edited in the sheet: its proxies, groups and basic strategies, with the
// include-all-proxies switch. A name that is neither DIRECT, REJECT, a custom group nor a proxy of
// the configuration is marked; rows show the proxy's type.
NameListEditor {
    objectName: "editProxiesView"
    title: AppLocalizations.editProxy
    field: OverwriteStage.Proxies
    stageTag: "EditProxiesViewState_handleRealRemove"
    listTitle: AppLocalizations.proxies
    emptyText: AppLocalizations.proxiesEmpty
    includeAllTitle: AppLocalizations.includeAllProxies
    includeAllTip: AppLocalizations.includeAllProxiesTip
    dragHandlePadding: 12
    addPage: Component {
        AddProxiesView {}
    }
}
