import QtQuick
import Ostrel.Views

// A sheet with one plan's detail, titled with the plan's name.
DashboardSheet {
    id: sheet
    objectName: "whmcsServiceSheet"
    property var service: ({})
    title: service.label !== undefined ? service.label : ""

    Item {
        width: parent ? parent.width : 0
        implicitHeight: planDetail.implicitHeight + 32
        height: implicitHeight
        WhmcsPlanDetail {
            id: planDetail
            x: 16
            y: 16
            width: parent.width - 32
            service: sheet.service
        }
    }
}
