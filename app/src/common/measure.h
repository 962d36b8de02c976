#pragma once

#include "common/text_style.h"

#include <QHash>
#include <QLocale>
#include <QSizeF>
#include <QString>
#include <optional>

// The text theme styles the line-height getters measure (Material type scale by default).
struct TextTheme {
    TextStyle bodyLarge{std::nullopt, 16.0, 400, std::nullopt, 1.5};
    TextStyle bodyMedium{std::nullopt, 14.0, 400, std::nullopt, 20.0 / 14.0};
    TextStyle bodySmall{std::nullopt, 12.0, 400, std::nullopt, 16.0 / 12.0};
    TextStyle titleMedium{std::nullopt, 16.0, 500, std::nullopt, 1.5};
    TextStyle titleSmall{std::nullopt, 14.0, 500, std::nullopt, 20.0 / 14.0};
    TextStyle labelSmall{std::nullopt, 11.0, 500, std::nullopt, 16.0 / 11.0};
};

// A text as a view shows it.
struct MeasuredText {
    QString text;
    TextStyle style = {};
    std::optional<int> maxLines = std::nullopt; // absent: unlimited
    std::optional<Qt::LayoutDirection> direction = std::nullopt;
};

// Text metrics of the current theme, memoised so repeated layout passes do not lay the same text
// out again. Made anew by the theme manager on every theme build (so its caches start empty);
// GUI thread only; needs a QGuiApplication for fonts.
class Measure {
public:
    static constexpr int cacheLimit = 512;

    Measure(TextTheme textTheme, QLocale locale, double textScaleFactor);
    static Measure of(TextTheme textTheme, QLocale locale, double textScaleFactor) {
        return Measure(std::move(textTheme), std::move(locale), textScaleFactor);
    }

    double textScaleFactor() const { return _textScaleFactor; }
    const TextTheme &textTheme() const { return _textTheme; }

    // The size of the text laid out without width limit (up to its line limit).
    QSizeF computeTextSize(const MeasuredText &text);
    // Whether the text, laid out in maxWidth, needs more lines than its line limit.
    bool computeTextIsOverflow(const MeasuredText &text, double maxWidth);

    double bodyLargeHeight();
    double bodyMediumHeight();
    double bodySmallHeight();
    double titleSmallHeight();
    double titleMediumHeight();
    double labelSmallHeight();

    qsizetype sizeCacheCount() const { return _sizeCache.size(); }
    qsizetype overflowCacheCount() const { return _overflowCache.size(); }

    // A measurement key: text, style, second style (always absent), line limit, direction, width.
    struct Key {
        QString text;
        TextStyle style;
        std::optional<TextStyle> secondStyle;
        std::optional<int> maxLines;
        std::optional<Qt::LayoutDirection> direction;
        std::optional<double> maxWidth;
        bool operator==(const Key &) const = default;
    };

private:
    struct Layout {
        QSizeF size;
        bool overflow = false;
    };
    Layout layOut(const MeasuredText &text, std::optional<double> maxWidth) const;
    double lineHeight(const QString &name, const TextStyle &style);

    TextTheme _textTheme;
    QLocale _locale;
    double _textScaleFactor;
    QHash<QString, double> _heightCache;
    QHash<Key, QSizeF> _sizeCache;
    QHash<Key, bool> _overflowCache;
};

size_t qHash(const Measure::Key &key, size_t seed = 0);
