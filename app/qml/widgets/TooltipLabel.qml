import QtQuick
import Ostrel.Widgets

// A label of at most two lines, cut with an ellipsis and explained by a tooltip.
TooltipText {
    maximumLineCount: 2
    color: Theme.onSurfaceVariant
    font: Theme.bodyMedium
}
