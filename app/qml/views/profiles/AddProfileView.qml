pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The "Add profile" sheet: a profile from the QR code of a picked picture, from a picked file,
// or from a subscription address typed into a prompt. The work is started and not waited for:
// the profile actions report their own progress and failures, and close the sheet.
AdaptiveSheetScaffold {
    id: view
    objectName: "addProfileView"
    title: AppLocalizations.addProfile
    readonly property alias addState: addState

    AddProfileState { id: addState }

    // The address prompt; an address it returns is added.
    function openUrlDialog(): RouteHandle {
        const handle = Navigator.showDialog("input", {
            title: AppLocalizations.importFromURL,
            labelText: AppLocalizations.url,
            value: "",
            maxLength: 2048,
            validate: text => addState.urlError(text),
        })
        handle.finished.connect(url => {
            if (typeof url === "string" && url.length > 0)
                addState.addFromUrl(url)
        })
        return handle
    }

    Column {
        id: rows
        bottomPadding: 16
        Repeater {
            model: [
                { name: "qrcode", icon: 60397, title: AppLocalizations.qrcode, subtitle: AppLocalizations.qrcodeDesc },
                { name: "file", icon: 60811, title: AppLocalizations.file, subtitle: AppLocalizations.fileDesc },
                { name: "url", icon: 59502, title: AppLocalizations.url, subtitle: AppLocalizations.urlDesc },
            ]
            ListItem {
                id: row
                required property var modelData
                objectName: "add_" + row.modelData.name
                width: rows.width
                title: row.modelData.title
                subtitle: row.modelData.subtitle
                Icon {
                    parent: (row.contentItem as ListTile).leadingSlot
                    name: Theme.iconName(row.modelData.icon)
                    color: Theme.onSurfaceVariant
                }
                onTapped: {
                    if (row.modelData.name === "qrcode")
                        addState.addFromQrCode()
                    else if (row.modelData.name === "file")
                        addState.addFromFile()
                    else
                        view.openUrlDialog()
                }
            }
        }
    }
}
