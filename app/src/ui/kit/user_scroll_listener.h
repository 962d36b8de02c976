#pragma once

// Follows the direction of the user's scrolling in any list below it: scrolling towards the end
// (the content moving up) clears `extended`, scrolling back towards the start sets it again.
// Lists are picked up when the pointer first acts on them (a press, a touch or a wheel turn over
// them); positions a list takes by itself (scrolling to its end, a model change) do not count.

#include <QHash>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

class UserScrollListener : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool extended READ extended NOTIFY extendedChanged)

public:
    explicit UserScrollListener(QQuickItem *parent = nullptr);
    ~UserScrollListener() override;

    bool extended() const { return _extended; }

Q_SIGNALS:
    void extendedChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onContentYChanged();

private:
    void trackAt(QQuickItem *item, const QPointF &scenePos);
    void track(QQuickItem *flickable);
    void contentMoved(QQuickItem *flickable);
    void setExtended(bool extended);

    QPointer<QQuickWindow> _window;
    bool _extended = true;
    QHash<QQuickItem *, double> _lastY;
};
