#pragma once

// The rows of a keyed animated list. The owner hands over a whole new list of items; the model
// works out the difference by key: rows with a new key are inserted (and flagged as appearing),
// rows whose key is gone stay in place flagged as removing until their row has collapsed, and
// rows that stay are moved to their new place (the view slides them). A removing row whose key
// comes back stops removing and grows back where it is.

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QVariant>

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The field of every item (a map) that holds its key.
    Q_PROPERTY(QString keyField READ keyField WRITE setKeyField NOTIFY keyFieldChanged)
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)

public:
    enum Role { ItemRole = Qt::UserRole + 1, KeyRole, RemovingRole, AnimatingRole };

    struct Entry {
        QVariant key;
        QVariant item;
        bool removing = false;
        // Inserted or removed and still animating.
        bool animating = false;
    };

    using QAbstractListModel::QAbstractListModel;

    QString keyField() const { return _keyField; }
    void setKeyField(const QString &field);
    int generation() const { return _generation; }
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

private:
    QVariant keyOf(const QVariant &item) const;
    int indexOfKey(const QVariant &key) const;

    QString _keyField = QStringLiteral("key");
    QList<Entry> _entries;
    int _generation = 0;
    // While the views hear of a change: a row settling then (an animation of no length finishing
    // inside the notification) is settled after it, never while the views walk their rows.
    bool _notifying = false;
    bool _seeded = false;
};
