import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The plan's allowances and its validity, with the days left (in the error colour from a week
// before the due date on).
ColumnLayout {
    id: quota
    required property var service
    spacing: 12
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        WhmcsMetric {
            objectName: "proxyTrafficMetric"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            label: AppLocalizations.whmcsProxyTraffic
            value: quota.service.proxyTraffic
        }
        WhmcsMetric {
            objectName: "normalTrafficMetric"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            label: AppLocalizations.whmcsNormalTraffic
            value: quota.service.normalTraffic
        }
    }
    WhmcsMetric {
        objectName: "validityMetric"
        Layout.fillWidth: true
        label: AppLocalizations.whmcsValidity
        value: quota.service.validity
        hint: quota.service.daysLeftHint
        hintColor: quota.service.dueWarning ? Theme.error : Theme.withOpacity(Theme.onSurface, 0.8)
    }
}
