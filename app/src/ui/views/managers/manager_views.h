#pragma once

// C++ behind the visual managers around the root view: whether the application's own caption
// strip shows, the environment ribbon (its text and its painting) and the view size report.

#include "providers/bridge/cell_watcher.h"

#include <QColor>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QSizeF>

// The caption strip shows in the narrow layout on system versions above 10, and only in a window
// without a title bar of its own: where the window manager draws one, a second would sit under it.
class WindowHeaderState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    using CellWatcher::CellWatcher;
    bool shown() const;

    static bool headerShown(bool mobileView, int systemVersion, bool titleBarHidden) {
        return mobileView && systemVersion > 10 && titleBarHidden;
    }

Q_SIGNALS:
    void shownChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void update();

    // The window is frameless: nothing but the strip gives it a caption. Read from the window
    // the watcher's item is in, whenever the item changes windows.
    bool titleBarHidden() const;

    bool _shown = false;
    QMetaObject::Connection _windowChange;
    WatchSlot<bool> _mobile{[this](const bool *, const bool &) { update(); }};
    WatchSlot<int> _version{[this](const int *, const int &) { update(); }};
};

// The environment this build runs in, as the corner ribbon writes it ("" for a release).
class AppEnvInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString ribbonText READ ribbonText CONSTANT)

public:
    using QObject::QObject;
    QString ribbonText() const;
};

// The ribbon across the top-end corner that marks a non-release build: a strip 12 high whose
// centre line runs 40 from the corner at 45 degrees, translucent red with a soft black shadow,
// the text centred in white.
class CornerRibbon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY textChanged)

public:
    explicit CornerRibbon(QQuickItem *parent = nullptr);
    QString text() const { return _text; }
    void setText(const QString &text);
    bool rightToLeft() const { return _rightToLeft; }
    void setRightToLeft(bool rtl);
    void paint(QPainter *painter) override;

    static inline const QColor color{183, 28, 28, 160};
    static inline const QColor shadowColor{0, 0, 0, 127};
    // The strip's outer edge lies 18 across from the corner: closer in than the nearest point of a
    // 40 px icon button 8 px from both edges (about 19.6), so the ribbon never covers a control.
    static constexpr double offset = 18;
    static constexpr double height = 12;
    static constexpr double shadowBlur = 6;
    static constexpr double fontSize = 10.2;

Q_SIGNALS:
    void textChanged();

private:
    QString _text;
    bool _rightToLeft = false;
};

// Reports the view's size: the view mode of the theme follows the width at once, the view size
// cell after the frame has been drawn.
class ViewSizeReporter : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
    Q_INVOKABLE void report(double width, double height);
};
