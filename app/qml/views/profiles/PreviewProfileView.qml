import QtQuick
import Ostrel.Widgets
import Ostrel.Views

// The final configuration a profile gives together with its overrides and the settings patch,
// read-only in the editor page: built once when the page opens (a loading veil until then), as
// YAML text. Open it with Navigator.push(component, { profileId: id }).
EditorPage {
    id: preview
    objectName: "previewProfileView"
    // The profile's id as decimal text.
    property string profileId
    readonly property alias previewState: previewState

    title: previewState.title
    content: previewState.content
    languages: ["yaml"]
    titleEditable: false
    supportImport: false

    ProfilePreviewState {
        id: previewState
        profileId: preview.profileId
    }
}
