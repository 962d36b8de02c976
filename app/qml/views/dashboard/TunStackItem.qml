import QtQuick
import Ostrel.Widgets

// The TUN network stack; the options read as their names in every language.
ConfigOptionsItem {
    objectName: "tunStackItem"
    title: AppLocalizations.stackMode
    options: settings.tunStacks
    value: settings.tunStack
    onWrite: v => settings.setTunStack(v)
    NetworkSettings { id: settings }
}
