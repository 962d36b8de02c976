/*
 * Draws an SVG picture over a filled background shape, both in colours of the current theme.
 * Choosing an illustration loads the raw SVG bytes and the outline once and sets the implicit
 * size; colours are applied only while painting. A theme change therefore needs a repaint but no
 * reload.
 */
#include "ui/kit/empty_illustration.h"

#include "ui/kit/theme.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <array>

const EmptyIllustration::Entry &EmptyIllustration::entry(Illustration illustration) {
    using shapes::Shape;
    // Indexed by the value of Illustration, so the rows must keep the order of that enum: Data is
    // 0 and takes the first row, Permission is 11 and takes the last.
    static const std::array<Entry, 12> entries{{
        {QStringLiteral("data.svg"), Shape::square, QStringLiteral("secondaryContainer")},
        {QStringLiteral("log.svg"), Shape::softBurst, QStringLiteral("primaryContainer")},
        {QStringLiteral("proxy.svg"), Shape::cookie12, QStringLiteral("tertiaryContainer")},
        {QStringLiteral("profile.svg"), Shape::arch, QStringLiteral("primaryContainer")},
        {QStringLiteral("script.svg"), Shape::cookie6, QStringLiteral("secondaryContainer")},
        {QStringLiteral("rule.svg"), Shape::flower, QStringLiteral("tertiaryContainer")},
        {QStringLiteral("connection.svg"), Shape::puffyDiamond, QStringLiteral("secondaryContainer")},
        {QStringLiteral("request.svg"), Shape::arrow, QStringLiteral("primaryContainer")},
        {QStringLiteral("wifi.svg"), Shape::clamShell, QStringLiteral("tertiaryContainer")},
        {QStringLiteral("apps.svg"), Shape::cookie9, QStringLiteral("secondaryContainer")},
        {QStringLiteral("history.svg"), Shape::softBoom, QStringLiteral("primaryContainer")},
        {QStringLiteral("permission.svg"), Shape::circle, QStringLiteral("tertiaryContainer")},
    }};
    // A number outside the enum takes the nearest end of the table instead of reading past it; a
    // new row needs the upper bound raised too.
    return entries[std::clamp<int>(illustration, 0, 11)];
}

QByteArray EmptyIllustration::recolored(const QByteArray &svg, const QHash<QString, QColor> &roles) {
    static const std::array<std::pair<const char *, const char *>, 4> mapping{{
        {"e8def8", "secondaryContainer"},
        {"6750a4", "primary"},
        {"fdf7ff", "surface"},
        {"c4c7c5", "outlineVariant"},
    }};
    // Matches exactly six hex digits. The lookahead leaves an eight-digit colour such as #e8def8ff
    // whole instead of replacing its first six digits.
    static const QRegularExpression hex(QStringLiteral("#([0-9a-fA-F]{6})(?![0-9a-fA-F])"));
    QString text = QString::fromUtf8(svg);
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = hex.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString code = m.captured(1).toLower();
        // Starts as the matched text, so a colour outside the mapping, or one whose role is
        // missing from roles, is copied through unchanged.
        QString replacement = m.captured(0);
        for (const auto &[from, role] : mapping)
            if (code == QLatin1String(from) && roles.contains(QLatin1String(role)))
                replacement = roles.value(QLatin1String(role)).name(QColor::HexRgb);
        out += replacement;
        last = m.capturedEnd();
    }
    // Copies what follows the last match; with no match at all this is the whole picture.
    out += QStringView(text).mid(last);
    return out.toUtf8();
}

QHash<QString, QColor> EmptyIllustration::themeRoles() {
    const Theme &t = Theme::instance();
    return {{QStringLiteral("secondaryContainer"), t.secondaryContainer()},
            {QStringLiteral("primary"), t.primary()},
            {QStringLiteral("surface"), t.surface()},
            {QStringLiteral("outlineVariant"), t.outlineVariant()},
            {QStringLiteral("primaryContainer"), t.primaryContainer()},
            {QStringLiteral("tertiaryContainer"), t.tertiaryContainer()}};
}

EmptyIllustration::EmptyIllustration(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // A repaint is enough, as paint() asks for the roles anew each time.
    connect(&Theme::instance(), &Theme::colorsChanged, this, [this] { update(); });
    reload();
}

void EmptyIllustration::setIllustration(Illustration illustration) {
    if (illustration == _illustration)
        return;
    _illustration = illustration;
    reload();
    Q_EMIT illustrationChanged();
}

void EmptyIllustration::reload() {
    const Entry &e = entry(_illustration);
    QFile file(QStringLiteral(":/ostrel/images/empty/") + e.file);
    // A file that cannot be opened leaves _svg empty: the renderer is then invalid, the implicit
    // size falls back to 160 by 160 and paint() draws the shape alone.
    _svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    _outline = shapes::outline(e.shape);
    // The item takes the size of the picture.
    QSvgRenderer renderer(_svg);
    const QSize size = renderer.isValid() ? renderer.defaultSize() : QSize(160, 160);
    setImplicitSize(size.width(), size.height());
    update();
}

void EmptyIllustration::paint(QPainter *painter) {
    const Entry &e = entry(_illustration);
    const QHash<QString, QColor> roles = themeRoles();
    // Shape and picture share the largest centred square: an item of 200 by 160 gives s = 160, dx
    // = 20 and dy = 0.
    const double s = std::min(width(), height());
    const double dx = (width() - s) / 2;
    const double dy = (height() - s) / 2;
    painter->setRenderHint(QPainter::Antialiasing);
    // Must come before the picture, which is drawn on top of it.
    painter->fillPath(shapes::toPath(_outline, s, dx, dy), roles.value(e.colorRole));
    // Recolours the stored original, not an earlier result; once replaced, the fixed colours could
    // no longer be found for the next theme.
    QSvgRenderer renderer(recolored(_svg, roles));
    if (renderer.isValid()) {
        // A picture that is not square is fitted into the square without being stretched.
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(painter, QRectF(dx, dy, s, s));
    }
}
