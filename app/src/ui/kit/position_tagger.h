#pragma once

// Tags the rows of a section with their place in the group (Scope.itemPosition), so consecutive
// decorated rows draw as one card: one row is StartAndEnd, the first Start, the last End, the
// rest Middle. Hidden rows do not count; the tags follow when a row is shown or hidden.

#include "ui/kit/scope.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

// The position of row index in a group of count rows.
Scope::ItemPosition sectionPosition(int index, int count);

class PositionTagger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The item whose child items are the rows.
    Q_PROPERTY(QQuickItem *container READ container WRITE setContainer NOTIFY containerChanged)
    // The number of visible rows.
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    // Off: the rows are only counted, not tagged.
    Q_PROPERTY(bool tagPositions READ tagPositions WRITE setTagPositions NOTIFY itemsChanged)

public:
    explicit PositionTagger(QObject *parent = nullptr) : QObject(parent) {}
    QQuickItem *container() const { return _container; }
    void setContainer(QQuickItem *container);
    // The n-th visible row.
    Q_INVOKABLE QQuickItem *itemAt(int n) const { return n >= 0 && n < _visible.size() ? _visible[n] : nullptr; }
    int count() const { return static_cast<int>(_visible.size()); }
    QList<QQuickItem *> visibleItems() const { return _visible; }
    bool tagPositions() const { return _tag; }
    void setTagPositions(bool tag);

Q_SIGNALS:
    void itemsChanged();
    void containerChanged();

private:
    void retag();
    void readChildren();

    QPointer<QQuickItem> _container;
    QMetaObject::Connection _childrenConnection;
    QList<QPointer<QQuickItem>> _items;
    QList<QMetaObject::Connection> _connections;
    QList<QQuickItem *> _visible;
    bool _tag = true;
};
