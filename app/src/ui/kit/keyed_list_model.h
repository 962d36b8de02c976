#pragma once

// The rows of a keyed animated list. The owner hands over a whole new list of items; the model
// works out the difference by key: rows with a new key are inserted (and flagged as appearing),
// rows whose key is gone stay in place flagged as removing until their row has collapsed, and
// rows that stay are moved to their new place (the view slides them). A removing row whose key
// comes back stops removing and grows back where it is.
//
// A row's animation ends when its delegate says so (settle) or, for rows no delegate shows (out
// of the viewport), when its time is up on the application clock: duration plus a short grace.
// So rows removed off-screen leave the model too. The diff costs O(n log n) for n rows: keys are
// looked up by hash; a few inserts and moves reach the views one by one (they animate them), a
// larger change is one insert at the end and one layout change.

#include "common/clock.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QVariant>

#include <chrono>

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The field of every item (a map) that holds its key.
    Q_PROPERTY(QString keyField READ keyField WRITE setKeyField NOTIFY keyFieldChanged)
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)
    // How long a row's insert or remove animation runs, in milliseconds.
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, KeyRole, RemovingRole, AnimatingRole };

    // How much longer than its animation a row waits for its delegate before it settles alone.
    static constexpr std::chrono::milliseconds grace{100};

    struct Entry {
        QVariant key;
        QVariant item;
        bool removing = false;
        // Inserted or removed and still animating.
        bool animating = false;
        // When an animating row settles by itself (application clock, elapsed time).
        std::chrono::milliseconds deadline{0};
    };

    explicit KeyedListModel(QObject *parent = nullptr);
    ~KeyedListModel() override;

    QString keyField() const { return _keyField; }
    void setKeyField(const QString &field);
    int generation() const { return _generation; }
    int duration() const { return int(_duration.count()); }
    void setDuration(int ms);
    const QList<Entry> &entries() const { return _entries; }

    // Applies a new list of items (each a map carrying keyField). The first list shows at once.
    Q_INVOKABLE void setItems(const QVariantList &items);
    // Called when a row's appear or remove animation has run to its end: a removed row leaves the
    // list, an inserted one becomes a plain row.
    Q_INVOKABLE void settle(const QVariant &key);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void keyFieldChanged();
    void generationChanged();
    void durationChanged();

private:
    // A row of the new order and its index in the current list (-1 for a new row).
    struct Target {
        int from;
        Entry entry;
    };
    // More inserts and moves than this and a new list is applied as one layout change.
    static constexpr int maxSteps = 64;
    void applyAsLayout(const QList<Target> &target);
    QVariant keyOf(const QVariant &item) const;
    static QString hashKey(const QVariant &key);
    int indexOfKey(const QVariant &key) const;
    void settleAt(int row);
    // Settles every row whose time is up, then waits for the next one.
    void sweep();
    void scheduleSweep();

    QString _keyField = QStringLiteral("key");
    QList<Entry> _entries;
    int _generation = 0;
    std::chrono::milliseconds _duration{300};
    TimerHandle _sweepTimer;
    std::chrono::milliseconds _sweepAt{-1};
    // While the views hear of a change: a row settling then (an animation of no length finishing
    // inside the notification) is settled after it, never while the views walk their rows.
    bool _notifying = false;
    bool _seeded = false;
};
