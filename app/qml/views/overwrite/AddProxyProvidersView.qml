import QtQuick
import Ostrel.Widgets

// The configuration's proxy providers the group edited in the sheet does not use yet.
NameAddPicker {
    objectName: "addProxyProvidersView"
    title: AppLocalizations.addProxyProviders
    field: OverwriteStage.Use
    stageTag: "AddProxyProvidersViewState_handleRealAdd"
}
