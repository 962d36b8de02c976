#include "common/text_input_limits.h"

namespace {

TextInputFormatter lengthLimit(int n) {
    return [n](const QString &, const QString &newText) {
        return newText.size() > n ? newText.left(n) : newText;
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
