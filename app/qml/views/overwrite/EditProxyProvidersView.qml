import QtQuick
import Ostrel.Widgets

// The proxy providers of the group edited in the sheet, with the include-all-providers switch. A
// name the configuration has no provider of is marked.
NameListEditor {
    objectName: "editProxyProvidersView"
    title: AppLocalizations.editProxy
    field: OverwriteStage.Use
    stageTag: "EditProxyProvidersViewState_handleRealRemove"
    listTitle: AppLocalizations.proxyProviders
    emptyText: AppLocalizations.proxyProvidersEmpty
    includeAllTitle: AppLocalizations.includeAllProxyProviders
    includeAllTip: AppLocalizations.includeAllProxyProvidersTip
    dragHandlePadding: 16
    addPage: Component {
        AddProxyProvidersView {}
    }
}
