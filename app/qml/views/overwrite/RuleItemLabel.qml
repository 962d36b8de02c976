import QtQuick
import Ostrel.Widgets

// A rule's type by its identifier name ("DOMAIN_SUFFIX") over its payload (empty for MATCH, the
// rule set for RULE-SET, the content otherwise) at 60 % opacity, both monospaced and plain text.
Column {
    id: label
    property var rule: ({})
    property color color: Theme.onSurface

    TooltipText {
        objectName: "ruleType"
        width: label.width
        text: label.rule && label.rule.ruleAction ? label.rule.ruleAction : ""
        font.family: Theme.monoFamily
        font.pixelSize: Theme.bodyLarge.pixelSize
        color: label.color
    }
    TooltipText {
        objectName: "rulePayload"
        width: label.width
        text: RuleRows.payload(label.rule)
        font.family: Theme.monoFamily
        font.pixelSize: Theme.bodyMedium.pixelSize
        // An empty payload still takes its line, so every row has the same height.
        color: Theme.withOpacity(label.color, 0.6)
    }
}
