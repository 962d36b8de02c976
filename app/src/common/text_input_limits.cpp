#include "common/text_input_limits.h"

#include <QTextBoundaryFinder>

namespace {

// Counts characters as the user sees them (grapheme clusters), so a cut never splits a surrogate
// pair, an emoji sequence or a letter from its accents.
TextInputFormatter lengthLimit(int n) {
    return [n](const QString &, const QString &newText) {
        if (newText.size() <= n)
            return newText; // never more characters than UTF-16 units
        QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, newText);
        qsizetype end = 0;
        for (int count = 0; count < n; ++count) {
            const qsizetype next = boundaries.toNextBoundary();
            if (next < 0)
                return newText;
            end = next;
        }
        return newText.left(end);
    };
}

TextInputFormatter digitFilter() {
    return [](const QString &, const QString &newText) {
        QString digits;
        digits.reserve(newText.size());
        for (const QChar c : newText) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits += c;
        }
        return digits;
    };
}

} // namespace

namespace TextInputLimits {

QList<TextInputFormatter> limit(int n) { return {lengthLimit(n)}; }

QList<TextInputFormatter> digitsOnly() { return {digitFilter(), lengthLimit(10)}; }

QString apply(const QList<TextInputFormatter> &formatters, const QString &oldText, const QString &newText) {
    QString text = newText;
    for (const auto &format : formatters)
        text = format(oldText, text);
    return text;
}

} // namespace TextInputLimits
