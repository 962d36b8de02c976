#pragma once

// The illustration of an empty state: a soft Material shape in a container colour behind one of
// twelve pictures, whose fixed colours are redrawn in the theme's roles.

#include "ui/kit/expressive_shapes.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QQmlEngine>
#include <QQuickPaintedItem>

class EmptyIllustration : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Illustration illustration READ illustration WRITE setIllustration NOTIFY illustrationChanged)

public:
    enum Illustration { Data, Logs, Proxies, Profile, Scripts, Rules, Connections, Requests, Wifi, Apps, History, Permission };
    Q_ENUM(Illustration)

    struct Entry {
        QString file;         // under ":/ostrel/images/empty/"
        shapes::Shape shape;  // drawn behind the picture
        QString colorRole;    // the Theme property of the shape's colour
    };
    static const Entry &entry(Illustration illustration);

    // The picture's fixed colours replaced by the roles of the colour mapping (#E8DEF8 secondary
    // container, #6750A4 primary, #FDF7FF surface, #C4C7C5 outline variant; others unchanged).
    static QByteArray recolored(const QByteArray &svg, const QHash<QString, QColor> &roles);
    // The mapping for the current theme.
    static QHash<QString, QColor> themeRoles();

    explicit EmptyIllustration(QQuickItem *parent = nullptr);
    Illustration illustration() const { return _illustration; }
    void setIllustration(Illustration illustration);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void illustrationChanged();

private:
    void reload();

    Illustration _illustration = Data;
    QByteArray _svg;
    shapes::Outline _outline;
};
