/*
 * Scans text by code point and groups it into alternating plain and emoji runs, which markup()
 * then escapes and wraps for styled text. At each position a flag, a keycap and a pictograph
 * sequence are tried in that order; whatever matches none stays plain. Joining the text of the
 * runs gives the input back.
 */
#include "ui/kit/emoji_markup.h"

namespace {
bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool isModifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
bool isKeycapBase(char32_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// Code points drawn as pictographs by default.
bool isPictograph(char32_t c) {
    // Both ranges lie inside the wide ranges below. Excluding them leaves a lone flag letter or a
    // skin tone with no pictograph before it as plain text.
    if (isRegionalIndicator(c) || isModifier(c))
        return false;
    return (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x1F000 && c <= 0x1F2FF) || (c >= 0x2600 && c <= 0x27BF)
           || (c >= 0x2B05 && c <= 0x2B55) || c == 0x231A || c == 0x231B || c == 0x23F0 || c == 0x23F3
           || (c >= 0x23E9 && c <= 0x23EC) || c == 0x2934 || c == 0x2935 || c == 0x3030 || c == 0x303D
           || c == 0x3297 || c == 0x3299 || c == 0x00A9 || c == 0x00AE || c == 0x203C || c == 0x2049
           || c == 0x2122 || c == 0x2139 || (c >= 0x2194 && c <= 0x21AA) || c == 0x24C2 || c == 0x25AA
           || c == 0x25AB || c == 0x25B6 || c == 0x25C0 || (c >= 0x25FB && c <= 0x25FE) || c == 0x2328
           || c == 0x23CF || (c >= 0x23ED && c <= 0x23EF) || c == 0x23F1 || c == 0x23F2 || (c >= 0x23F8 && c <= 0x23FA);
}
} // namespace

QList<EmojiRun> splitEmoji(const QString &text) {
    // In UTF-16 most emoji take two units; as UCS-4 each code point is one element, so the index
    // arithmetic below cannot split a pair.
    const QList<uint> cps = text.toUcs4();
    QList<EmojiRun> runs;
    // Empty ranges are skipped and neighbours of the same kind are merged, so two flags in a row
    // become one emoji run.
    auto push = [&runs](const QList<uint> &points, qsizetype from, qsizetype to, bool emoji) {
        if (from >= to)
            return;
        const QString part = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + from), to - from);
        if (!runs.isEmpty() && runs.last().emoji == emoji)
            runs.last().text += part;
        else
            runs.append(EmojiRun{part, emoji});
    };
    qsizetype plainStart = 0;
    qsizetype i = 0;
    const qsizetype n = cps.size();
    while (i < n) {
        const char32_t c = cps[i];
        qsizetype end = i;
        if (isRegionalIndicator(c) && i + 1 < n && isRegionalIndicator(cps[i + 1])) {
            end = i + 2;
        } else if (isKeycapBase(c) && i + 1 < n && (cps[i + 1] == 0x20E3 || (cps[i + 1] == 0xFE0F && i + 2 < n && cps[i + 2] == 0x20E3))) {
            // A keycap is the base and U+20E3, with U+FE0F optionally between: two or three code
            // points. A digit without U+20E3 stays plain.
            end = cps[i + 1] == 0x20E3 ? i + 2 : i + 3;
        } else if (isPictograph(c)) {
            end = i + 1;
            // Presentation selectors, skin tones, tags and joined pictographs belong to the sequence.
            while (end < n) {
                const char32_t d = cps[end];
                if (d == 0xFE0F || isModifier(d) || isTag(d)) {
                    ++end;
                } else if (d == 0x200D && end + 1 < n && isPictograph(cps[end + 1])) {
                    // Takes the joiner and the pictograph after it together; a joiner followed by
                    // anything else ends the sequence.
                    end += 2;
                } else {
                    break;
                }
            }
        }
        if (end > i) {
            // Flushes the plain text collected since the last emoji first, which keeps the runs in
            // order. For "a", a pictograph and "b", the loop pushes "a" and the pictograph, and
            // the call after it pushes "b".
            push(cps, plainStart, i, false);
            push(cps, i, end, true);
            plainStart = i = end;
        } else {
            ++i;
        }
    }
    push(cps, plainStart, n, false);
    return runs;
}

QString EmojiMarkup::markup(const QString &text, const QString &family) {
    QString out;
    for (const EmojiRun &run : splitEmoji(text)) {
        // Escaping comes before the line breaks are put in; the other way round the <br> tags
        // would be escaped as well.
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        if (run.emoji)
            out += QStringLiteral("<font face=\"%1\">%2</font>").arg(family.toHtmlEscaped(), escaped);
        else
            out += escaped;
    }
    return out;
}
