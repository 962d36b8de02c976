import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// A labelled figure with an optional hint below it.
ColumnLayout {
    id: metric
    property string label
    property string value
    property string hint
    property color hintColor: Theme.withOpacity(Theme.onSurface, 0.8)

    spacing: 0
    TooltipText {
        Layout.fillWidth: true
        text: metric.label
        font: Theme.bodySmall
        color: Theme.withOpacity(Theme.onSurface, 0.8)
    }
    TooltipText {
        objectName: "metricValue"
        Layout.fillWidth: true
        Layout.topMargin: 2
        text: metric.value
        font.family: Theme.bodyMedium.family
        font.pixelSize: Theme.bodyMedium.pixelSize
        font.weight: Font.Medium
        color: Theme.onSurfaceVariant
    }
    TooltipText {
        objectName: "metricHint"
        Layout.fillWidth: true
        visible: metric.hint.length > 0
        text: metric.hint
        font: Theme.bodySmall
        color: metric.hintColor
    }
}
