
import QtQuick
import Ostrel.Widgets

// The component of one dashboard widget, by its registry name.
Loader {
    id: slot
    property string widget
    objectName: "slot_" + widget
    sourceComponent: {
        switch (slot.widget) {
        case "networkSpeed": return networkSpeed
        case "outboundModeV2": return outboundModeV2
        case "outboundMode": return outboundMode
        case "trafficUsage": return trafficUsage
        case "networkDetection": return networkDetection
        case "tunButton": return tunButton
        case "vpnButton": return vpnButton
        case "systemProxyButton": return systemProxyButton
        case "intranetIp": return intranetIp
        case "memoryInfo": return memoryInfo
        case "startButton": return startButton
        case "whmcsLogin": return whmcsLogin
        default: return null
        }
    }
    Component { id: networkSpeed; NetworkSpeed {} }
    Component { id: outboundModeV2; OutboundModeV2 {} }
    Component { id: outboundMode; OutboundMode {} }
    Component { id: trafficUsage; TrafficUsage {} }
    Component { id: networkDetection; NetworkDetectionWidget {} }
    Component { id: tunButton; TUNButton {} }
    Component { id: vpnButton; VpnButton {} }
    Component { id: systemProxyButton; SystemProxyButton {} }
    Component { id: intranetIp; IntranetIP {} }
    Component { id: memoryInfo; MemoryInfo {} }
    Component { id: startButton; RightAlignedCell {} }
    Component { id: whmcsLogin; WhmcsLoginWidget {} }
}
