import QtQuick
import Ostrel.Widgets

// Text whose emoji (flags, keycaps, pictographs and their sequences) are set in the bundled emoji
// font, so they look the same on every system. The text itself is escaped: no markup passes.
Text {
    id: label
    property string plainText
    text: EmojiMarkup.markup(plainText, Theme.emojiFamily)
    textFormat: Text.StyledText
    elide: Text.ElideNone
    clip: true
}
