#pragma once

// The list models of the proxies page. ProxyGroupModel: the shown proxies of one group, one row
// per proxy (the tab layout's grid). ProxiesListModel: the list layout, one row per run of
// `columns` proxies of an unfolded group and one empty row per folded group, so every group
// forms a section whose header the view pins. Both change only the rows that changed. Each
// also follows its cards' values (selection, pin, delay, pending mark, description) through one
// cell and tells the views of the rows whose values changed, so a delay result updates one row.

#include "models/view_state.h"
#include "providers/container.h"
#include "providers/state/proxy_cards.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <qcoro/qcoroqmltask.h>

class ProxyGroupModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(QString groupType READ groupType NOTIFY groupChanged)
    Q_PROPERTY(QString testUrl READ testUrl NOTIFY groupChanged)
    Q_PROPERTY(int count READ count NOTIFY groupChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, TypeRole, SelectedRole, PinnedRole, HasDelayRole, DelayRole, PendingRole, DescRole };

    explicit ProxyGroupModel(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QString groupName() const { return _groupName; }
    void setGroupName(const QString &name);
    QString groupType() const;
    QString testUrl() const { return _group.testUrl.value_or(QString()); }
    int count() const { return static_cast<int>(_group.all.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // For tests and benchmarks without QML: follows the container directly.
    void attach(Container &container);

    // A tap on the card of `proxyName`: the group's selection flow.
    Q_INVOKABLE bool select(const QString &proxyName);
    // Tests the proxy with the group's test URL.
    Q_INVOKABLE QCoro::QmlTask testDelay(const QString &proxyName);

    // Row edits for the shared diffing helper.
    void beginRemove(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemove() { endRemoveRows(); }
    void beginInsert(int first, int last) { beginInsertRows({}, first, last); }
    void endInsert() { endInsertRows(); }

Q_SIGNALS:
    void groupNameChanged();
    void groupChanged();

private:
    void apply(const ProxiesTabState &state);
    void followCards();
    void applyCards(GroupCards next);

    Container *_container = nullptr;
    QString _groupName;
    Group _group;
    GroupCards _cards;
    bool _complete = false;
    CellSubscription<ProxiesTabState> _subscription;
    CellSubscription<GroupCards> _cardsSubscription;
};

class ProxiesListModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int columns READ columns WRITE setColumns NOTIFY columnsChanged)
    // Bumped whenever a group's header data may have changed.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY revisionChanged)

public:
    enum Role { GroupRole = Qt::UserRole + 1, PlaceholderRole, ProxiesRole, RowIndexRole };

    // One row of the list.
    struct Row {
        QString group;
        int rowIndex = 0;
        QList<Proxy> proxies; // empty for a folded group's placeholder
        bool operator==(const Row &) const = default;
    };

    explicit ProxiesListModel(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    int columns() const { return _columns; }
    void setColumns(int columns);
    int revision() const { return _revision; }
    int groupCount() const { return static_cast<int>(_state.groups.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A group's header data: name, type, testUrl, icon, unfolded, count; empty when absent.
    Q_INVOKABLE QVariantMap group(const QString &name) const;
    // A tap on a card of a group, and a delay test of one of its proxies.
    Q_INVOKABLE bool select(const QString &groupName, const QString &proxyName);
    Q_INVOKABLE QCoro::QmlTask testDelay(const QString &groupName, const QString &proxyName);

    const QList<Row> &rows() const { return _rows; }
    void attach(Container &container);

    static QList<Row> buildRows(const ProxiesListState &state, int columns);

    // Row edits for the shared diffing helper.
    void beginRemove(int first, int last) { beginRemoveRows({}, first, last); }
    void endRemove() { endRemoveRows(); }
    void beginInsert(int first, int last) { beginInsertRows({}, first, last); }
    void endInsert() { endInsertRows(); }

Q_SIGNALS:
    void columnsChanged();
    void revisionChanged();

private:
    void apply(const ProxiesListState &state);
    void rebuild();
    void applyCards(QHash<QString, GroupCards> next);

    Container *_container = nullptr;
    int _columns = 2;
    int _revision = 0;
    ProxiesListState _state;
    QList<Row> _rows;
    QHash<QString, GroupCards> _cards;
    CellSubscription<ProxiesListState> _subscription;
    CellSubscription<QHash<QString, GroupCards>> _cardsSubscription;
};
