/*
 * Lays text out without painting it to learn its size or whether it exceeds its line limit. Both
 * questions go through a cache keyed by the text and its settings, and layOut runs only on a miss.
 * The theme line heights are measured the same way and then kept by name. Neither key carries the
 * scale factor, so stored results hold only for the factor they were computed with.
 */
#include "common/measure.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>
#include <limits>

namespace {

// Looks the key up; on a miss a full cache is emptied as a whole before the new value is stored.
template <typename V, typename Compute>
V cached(QHash<Measure::Key, V> &cache, const Measure::Key &key, Compute compute) {
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    if (cache.size() >= Measure::cacheLimit)
        cache.clear();
    const V value = compute();
    cache.insert(key, value);
    return value;
}

} // namespace

size_t qHash(const Measure::Key &key, size_t seed) {
    // Absent values hash as -1, which keeps them apart from a limit or width of 0.
    return qHashMulti(seed, key.text, key.style, key.maxLines.value_or(-1),
                      key.direction ? int(*key.direction) : -1, key.maxWidth.value_or(-1));
}

Measure::Measure(TextTheme textTheme, QLocale locale, double textScaleFactor)
    : _textTheme(std::move(textTheme)), _locale(std::move(locale)), _textScaleFactor(textScaleFactor) {}

Measure::Layout Measure::layOut(const MeasuredText &text, std::optional<double> maxWidth) const {
    const QFont font = text.style.toFont(_textScaleFactor);
    QString content = text.text;
    // QTextLayout handles a single paragraph and does not break at a newline character; the line
    // separator makes it start a new line.
    content.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(content, font);
    QTextOption option;
    option.setTextDirection(text.direction.value_or(Qt::LeftToRight));
    // With a width, a word too long for a line is split rather than left sticking out. Without
    // one, only the separators break lines.
    option.setWrapMode(maxWidth ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);

    // A style with a line height fixes each line's height; otherwise the font's own line height counts.
    const double fixedLineHeight =
        text.style.height ? text.style.fontSize.value_or(14.0) * _textScaleFactor * *text.style.height : -1;
    // Each line needs some width to be laid out, so an unbounded text gets a huge one and reports
    // its natural width.
    const double width = maxWidth ? *maxWidth : std::numeric_limits<qreal>::max() / 4;
    Layout result;
    double y = 0;
    double widest = 0;
    int lines = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // This test follows the creation of a line, so it fires only when there is text beyond the
        // limit: with maxLines 2, exactly two lines do not overflow. The extra line adds nothing
        // to the size.
        if (text.maxLines && lines == *text.maxLines) {
            result.overflow = true;
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // y is the top of the next line and, after the loop, the total height. Font size 14, scale
        // 1 and style height 1.5 make 21 per line.
        y += fixedLineHeight > 0 ? fixedLineHeight : line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    if (lines == 0) // an empty text still takes one line
        y = fixedLineHeight > 0 ? fixedLineHeight : QFontMetricsF(font).height();
    result.size = QSizeF(maxWidth ? std::min(widest, *maxWidth) : widest, y);
    return result;
}

QSizeF Measure::computeTextSize(const MeasuredText &text) {
    const Key key{text.text, text.style, std::nullopt, text.maxLines, text.direction, std::nullopt};
    return cached(_sizeCache, key, [&] { return layOut(text, std::nullopt).size; });
}

bool Measure::computeTextIsOverflow(const MeasuredText &text, double maxWidth) {
    const Key key{text.text, text.style, std::nullopt, text.maxLines, text.direction, maxWidth};
    // Without a line limit nothing can overflow, so the layout is skipped and false is stored.
    return cached(_overflowCache, key, [&] { return text.maxLines && layOut(text, maxWidth).overflow; });
}

// The name alone is the cache key, so each name must stay tied to one style. A single "X" gives
// the height of one line.
double Measure::lineHeight(const QString &name, const TextStyle &style) {
    auto it = _heightCache.constFind(name);
    if (it != _heightCache.constEnd())
        return *it;
    const double height = computeTextSize(MeasuredText{QStringLiteral("X"), style, std::nullopt, std::nullopt}).height();
    _heightCache.insert(name, height);
    return height;
}

double Measure::bodyLargeHeight() { return lineHeight(QStringLiteral("bodyLargeHeight"), _textTheme.bodyLarge); }
double Measure::bodyMediumHeight() { return lineHeight(QStringLiteral("bodyMediumHeight"), _textTheme.bodyMedium); }
double Measure::bodySmallHeight() { return lineHeight(QStringLiteral("bodySmallHeight"), _textTheme.bodySmall); }
double Measure::titleSmallHeight() { return lineHeight(QStringLiteral("titleSmallHeight"), _textTheme.titleSmall); }
double Measure::titleMediumHeight() { return lineHeight(QStringLiteral("titleMediumHeight"), _textTheme.titleMedium); }
double Measure::labelSmallHeight() { return lineHeight(QStringLiteral("labelSmallHeight"), _textTheme.labelSmall); }
