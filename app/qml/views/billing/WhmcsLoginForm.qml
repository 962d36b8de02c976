pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The sign-in form: e-mail, password (shown only on request), the save-password choice, the sign-in button
// and one message line. Full size stacks its rows with 16 between them; compact spreads them over
// the height it is given. Shown first, it brings back a saved session.
ColumnLayout {
    id: form
    objectName: "whmcsLoginForm"
    required property WhmcsSessionWatcher session
    property bool compact: false
    // The form's own message (empty fields); cleared at the next valid attempt.
    property string localMessage: ""
    property bool savePassword: false
    readonly property string message: localMessage.length > 0 ? localMessage : session.failureText

    spacing: compact ? 0 : 16

    function signIn() {
        form.localMessage = form.session.login(emailField.text, passwordField.text, form.savePassword)
    }

    Component.onCompleted: {
        emailField.text = form.session.savedEmail
        passwordField.text = form.session.savedPassword
        form.savePassword = form.session.savePassword
        restoreTimer.start()
    }
    // Runs once the form is in place, and not at all when it is gone by then.
    Timer {
        id: restoreTimer
        interval: 0
        onTriggered: form.session.restore()
    }

    WhmcsField {
        id: emailField
        objectName: "emailField"
        Layout.fillWidth: true
        label: AppLocalizations.email
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
    }
    Item { Layout.fillHeight: form.compact; visible: form.compact; implicitHeight: 0 }
    WhmcsField {
        id: passwordField
        objectName: "passwordField"
        Layout.fillWidth: true
        label: AppLocalizations.password
        obscured: true
        submits: true
        onSubmitted: form.signIn()
    }
    Item { Layout.fillHeight: form.compact; visible: form.compact; implicitHeight: 0 }
    RowLayout {
        Layout.fillWidth: true
        spacing: 4
        Item {
            objectName: "savePasswordToggle"
            Layout.fillWidth: true
            implicitHeight: saveRow.implicitHeight
            TapHandler {
                onTapped: form.savePassword = !form.savePassword
            }
            RowLayout {
                id: saveRow
                anchors.fill: parent
                spacing: 0
                TooltipText {
                    Layout.fillWidth: true
                    text: AppLocalizations.whmcsSavePassword
                    font.family: Theme.titleSmall.family
                    font.weight: Theme.titleSmall.weight
                    font.pixelSize: Theme.titleSmall.pixelSize - 2
                    color: Theme.withOpacity(Theme.onSurface, 0.8)
                }
                Switch {
                    objectName: "savePasswordSwitch"
                    checked: form.savePassword
                    onToggled: {
                        const next = checked
                        checked = Qt.binding(() => form.savePassword)
                        form.savePassword = next
                    }
                }
            }
        }
        Button {
            objectName: "loginButton"
            highlighted: true
            text: AppLocalizations.login
            enabled: !form.session.loading
            onClicked: form.signIn()
        }
    }
    Item { Layout.fillHeight: form.compact; visible: form.compact; implicitHeight: 0 }
    FontMetrics {
        id: smallMetrics
        font: Theme.bodySmall
    }
    FadeThroughBox {
        Layout.fillWidth: true
        implicitHeight: smallMetrics.height + 4
        key: form.message
        sourceComponent: form.message.length > 0 ? messageText : null
        Component {
            id: messageText
            TooltipText {
                objectName: "loginMessage"
                width: form.width
                text: form.message
                font: Theme.bodySmall
                color: Theme.error
            }
        }
    }
}
