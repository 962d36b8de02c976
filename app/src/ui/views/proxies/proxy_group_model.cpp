/*
 * Offers the proxies of one group, or the rows of the whole list layout, to QML as list models.
 * Each model follows two sources: the state, whose changes run through replaceRows so that views
 * see small edits instead of a reset, and the card values, which are kept apart from the rows and
 * looked up by proxy name. A change of card values therefore moves no rows and only emits
 * dataChanged. The cards must be read before the state is followed, so that new rows find their
 * values. Taps and delay tests go on to proxy_card.
 */
#include "ui/views/proxies/proxy_group_model.h"

#include "providers/bridge/qml_bridge.h"
#include "providers/state/proxies_state.h"
#include "ui/views/proxies/proxy_card_state.h"

#include <algorithm>

namespace {

// Replaces the rows of a model that differ between old and next: the common head and tail stay,
// the middle is removed and inserted, rows of equal position but different content in a list of
// the same length are updated in place.
struct RowEdits {
    // Ranges are first and last row, both inclusive, as Qt's model signals expect; that is why
    // replaceRows subtracts one from its counts.
    std::function<void(int, int)> beginRemove, beginInsert, changed;
    std::function<void()> endRemove, endInsert;
};

// The callables hold a bare model pointer, so the result must not outlive the model; here it lives
// for a single replaceRows call.
template <typename Model>
RowEdits editsOf(Model *model, const std::function<void(int, int)> &changed) {
    return {[model](int first, int last) { model->beginRemove(first, last); },
            [model](int first, int last) { model->beginInsert(first, last); }, changed,
            [model] { model->endRemove(); }, [model] { model->endInsert(); }};
}

// Going from A B C D to A X D, the head is 1 and the tail is 1, so rows 1 to 2 are removed and one
// row is inserted at 1. A and D keep their delegates.
template <typename T>
void replaceRows(const RowEdits &edits, QList<T> &rows, QList<T> next) {
    const auto &changed = edits.changed;
    if (rows == next)
        return;
    if (rows.size() == next.size()) {
        // Neither scan needs a bounds check: the lists have equal length and are known to differ,
        // so each stops at a differing row. From A B C D to A X C Y the reported range is 1 to 3,
        // which includes the unchanged C.
        qsizetype first = 0;
        while (rows.at(first) == next.at(first))
            ++first;
        qsizetype last = rows.size() - 1;
        while (rows.at(last) == next.at(last))
            --last;
        // The new rows must be in place before the signal, because views answer it by reading data
        // again.
        rows = std::move(next);
        changed(static_cast<int>(first), static_cast<int>(last));
        return;
    }
    qsizetype head = 0;
    const qsizetype shortest = std::min(rows.size(), next.size());
    while (head < shortest && rows.at(head) == next.at(head))
        ++head;
    qsizetype tail = 0;
    // The bound keeps head and tail from counting the same row twice. From A A to A the head is 1
    // and the tail must stay 0, giving one removal; without the bound the tail would reach 1 and
    // the number of added rows would be -1.
    while (tail < shortest - head && rows.at(rows.size() - 1 - tail) == next.at(next.size() - 1 - tail))
        ++tail;
    const qsizetype removed = rows.size() - head - tail;
    const qsizetype added = next.size() - head - tail;
    if (removed > 0) {
        // Rows may change only between the begin and end calls, since Qt expects rowCount to give
        // the old count until the change is announced.
        edits.beginRemove(static_cast<int>(head), static_cast<int>(head + removed - 1));
        rows.remove(head, removed);
        edits.endRemove();
    }
    if (added > 0) {
        edits.beginInsert(static_cast<int>(head), static_cast<int>(head + added - 1));
        for (qsizetype i = 0; i < added; ++i)
            rows.insert(head + i, next.at(head + i));
        edits.endInsert();
    }
}

// Name and type are left out because they come from the row itself and change only through
// replaceRows.
const QList<int> cardRoles{ProxyGroupModel::SelectedRole, ProxyGroupModel::PinnedRole, ProxyGroupModel::HasDelayRole,
                           ProxyGroupModel::DelayRole,    ProxyGroupModel::PendingRole, ProxyGroupModel::DescRole};

// A proxy without a card reads as default values. The reference points into the given hash or at
// the shared default, so don't pass a temporary or keep the result past a change of the hash.
const ProxyCardValues &cardOf(const GroupCards &cards, const QString &name) {
    static const ProxyCardValues none;
    const auto it = cards.constFind(name);
    return it == cards.constEnd() ? none : *it;
}

QVariantMap proxyMap(const Proxy &proxy, const ProxyCardValues &card) {
    return {{QStringLiteral("name"), proxy.name},
            {QStringLiteral("type"), proxy.type},
            {QStringLiteral("selected"), card.selected},
            {QStringLiteral("pinned"), card.pinned},
            {QStringLiteral("hasDelay"), card.delay.has_value()},
            {QStringLiteral("delay"), static_cast<int>(card.delay.value_or(0))},
            {QStringLiteral("pending"), card.pending},
            {QStringLiteral("desc"), card.desc}};
}

std::optional<Proxy> findProxy(const QList<Proxy> &proxies, const QString &name) {
    for (const Proxy &proxy : proxies)
        if (proxy.name == name)
            return proxy;
    return std::nullopt;
}

} // namespace

// ---- ProxyGroupModel ----

ProxyGroupModel::ProxyGroupModel(QObject *parent) : QAbstractListModel(parent) {}

// QML calls this after the initial properties are set, so the first subscription already uses the
// declared group name. Without a container the model stays empty.
void ProxyGroupModel::componentComplete() {
    _complete = true;
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void ProxyGroupModel::attach(Container &container) {
    _container = &container;
    followCards();
    _subscription = container.listen(
        proxiesTabStateProvider, [this](const ProxiesTabState *, const ProxiesTabState &next) { apply(next); }, true);
}

// Takes the current values directly and emits nothing for them, so a caller that already has rows
// must report the differences itself, as setGroupName does.
void ProxyGroupModel::followCards() {
    _cardsSubscription = _container->listen(groupCardsProvider(_groupName),
                                            [this](const GroupCards *, const GroupCards &next) { applyCards(next); });
    _cards = _cardsSubscription.read();
}

void ProxyGroupModel::setGroupName(const QString &name) {
    if (name == _groupName)
        return;
    _groupName = name;
    Q_EMIT groupNameChanged();
    // Before attach only the name is stored; attach picks it up later.
    if (!_subscription.active())
        return;
    // The rows the new group keeps in place may show other values.
    const GroupCards before = _cards;
    followCards();
    const QList<Proxy> kept = _group.all;
    apply(_subscription.read());
    // Going from a group with A, B to one with A, C, apply reports only row 1. A keeps row 0 but
    // may be selected in one group and not in the other, so its cards are compared here.
    for (qsizetype row = 0; row < std::min(kept.size(), _group.all.size()); ++row) {
        const QString &proxy = _group.all.at(row).name;
        if (kept.at(row).name == proxy && !(cardOf(before, proxy) == cardOf(_cards, proxy)))
            Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)), cardRoles);
    }
}

void ProxyGroupModel::applyCards(GroupCards next) {
    // The new cards are stored before any signal, because data reads them from _cards when a view
    // responds.
    const GroupCards before = std::exchange(_cards, std::move(next));
    for (qsizetype row = 0; row < _group.all.size(); ++row) {
        const QString &proxy = _group.all.at(row).name;
        if (!(cardOf(before, proxy) == cardOf(_cards, proxy)))
            Q_EMIT dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)), cardRoles);
    }
}

bool ProxyGroupModel::select(const QString &proxyName) {
    return _container && proxy_card::select(*_container, _groupName, groupType(), proxyName);
}

QCoro::QmlTask ProxyGroupModel::testDelay(const QString &proxyName) {
    // A proxy that is no longer among the rows is still tested, by its name alone.
    const Proxy proxy = findProxy(_group.all, proxyName).value_or(Proxy{.name = proxyName});
    return proxy_card::testDelay(_container, proxy, testUrl(), this);
}

QString ProxyGroupModel::groupType() const { return enumName(_group.type); }

void ProxyGroupModel::apply(const ProxiesTabState &state) {
    // A group missing from the state becomes an empty one, which removes its rows.
    Group next = GroupsExt::getGroup(state.groups, _groupName).value_or(Group{});
    if (next == _group)
        return;
    QList<Proxy> rows = _group.all;
    QList<Proxy> nextRows = next.all;
    // The new group first takes back the old rows, so rowCount still matches what views know when
    // replaceRows announces its edits. The other fields are new by then, and groupChanged follows
    // once the rows are in place too.
    _group = std::move(next);
    _group.all = std::move(rows);
    replaceRows(editsOf(this, [this](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); }),
                _group.all, std::move(nextRows));
    Q_EMIT groupChanged();
}

int ProxyGroupModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_group.all.size());
}

QVariant ProxyGroupModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _group.all.size())
        return {};
    const Proxy &proxy = _group.all.at(index.row());
    switch (role) {
    case NameRole:
        return proxy.name;
    case TypeRole:
        return proxy.type;
    case SelectedRole:
        return cardOf(_cards, proxy.name).selected;
    case PinnedRole:
        return cardOf(_cards, proxy.name).pinned;
    case HasDelayRole:
        return cardOf(_cards, proxy.name).delay.has_value();
    case DelayRole:
        // Gives 0 when there is no delay; HasDelayRole tells the two cases apart.
        return static_cast<int>(cardOf(_cards, proxy.name).delay.value_or(0));
    case PendingRole:
        return cardOf(_cards, proxy.name).pending;
    case DescRole:
        return cardOf(_cards, proxy.name).desc;
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyGroupModel::roleNames() const {
    // These names match the keys of proxyMap, so a card finds its values under the same names in
    // both models.
    return {{NameRole, "name"},         {TypeRole, "type"},   {SelectedRole, "selected"}, {PinnedRole, "pinned"},
            {HasDelayRole, "hasDelay"}, {DelayRole, "delay"}, {PendingRole, "pending"},   {DescRole, "desc"}};
}

// ---- ProxiesListModel ----

ProxiesListModel::ProxiesListModel(QObject *parent) : QAbstractListModel(parent) {}

void ProxiesListModel::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void ProxiesListModel::attach(Container &container) {
    _container = &container;
    _cardsSubscription = container.listen(
        listCardsProvider,
        [this](const QHash<QString, GroupCards> *, const QHash<QString, GroupCards> &next) { applyCards(next); });
    _cards = _cardsSubscription.read();
    _subscription = container.listen(
        proxiesListStateProvider, [this](const ProxiesListState *, const ProxiesListState &next) { apply(next); }, true);
}

void ProxiesListModel::setColumns(int columns) {
    // At least one column is required: with 0, the loop in buildRows would never advance.
    columns = std::max(1, columns);
    if (columns == _columns)
        return;
    _columns = columns;
    Q_EMIT columnsChanged();
    rebuild();
}

QList<ProxiesListModel::Row> ProxiesListModel::buildRows(const ProxiesListState &state, int columns) {
    QList<Row> rows;
    for (const Group &group : state.groups) {
        // A folded or empty group still gets one row, without proxies, which data reports as the
        // placeholder.
        if (!state.currentUnfoldSet.contains(group.name) || group.all.isEmpty()) {
            rows.append(Row{group.name, 0, {}});
            continue;
        }
        // Five proxies in two columns give rows 0, 1 and 2 holding 2, 2 and 1 proxies; mid
        // shortens the last one.
        for (qsizetype start = 0, row = 0; start < group.all.size(); start += columns, ++row)
            rows.append(Row{group.name, static_cast<int>(row), group.all.mid(start, columns)});
    }
    return rows;
}

void ProxiesListModel::apply(const ProxiesListState &state) {
    // The state is kept because a change of columns rebuilds the rows without a new state, and
    // group, select and testDelay look groups up in it.
    _state = state;
    rebuild();
}

void ProxiesListModel::rebuild() {
    replaceRows(editsOf(this, [this](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); }), _rows,
                buildRows(_state, _columns));
    // Rises even when no row changed, because group returns values that rows don't hold, such as
    // the icon and the test URL.
    ++_revision;
    Q_EMIT revisionChanged();
}

void ProxiesListModel::applyCards(QHash<QString, GroupCards> next) {
    const QHash<QString, GroupCards> before = std::exchange(_cards, std::move(next));
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        const Row &row = _rows.at(i);
        // A group absent from either hash compares as one without cards. Placeholder rows have no
        // proxies and so are never reported.
        const GroupCards old = before.value(row.group);
        const GroupCards now = _cards.value(row.group);
        const bool changed = std::any_of(row.proxies.cbegin(), row.proxies.cend(), [&](const Proxy &proxy) {
            return !(cardOf(old, proxy.name) == cardOf(now, proxy.name));
        });
        // One row carries several cards in a single role, so a change to one card refreshes the
        // whole row.
        if (changed)
            Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)), {ProxiesRole});
    }
}

bool ProxiesListModel::select(const QString &groupName, const QString &proxyName) {
    const std::optional<Group> group = GroupsExt::getGroup(_state.groups, groupName);
    // A group that has left the state returns false here without the warning notice, since
    // proxy_card::select is not reached.
    return _container && group && proxy_card::select(*_container, groupName, enumName(group->type), proxyName);
}

QCoro::QmlTask ProxiesListModel::testDelay(const QString &groupName, const QString &proxyName) {
    const std::optional<Group> group = GroupsExt::getGroup(_state.groups, groupName);
    // Without the group, the test runs with the bare name and an empty URL, which stands for the
    // default.
    const Proxy proxy = (group ? findProxy(group->all, proxyName) : std::nullopt).value_or(Proxy{.name = proxyName});
    return proxy_card::testDelay(_container, proxy, group ? group->testUrl.value_or(QString()) : QString(), this);
}

int ProxiesListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant ProxiesListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &row = _rows.at(index.row());
    switch (role) {
    case GroupRole:
        return row.group;
    case PlaceholderRole:
        return row.proxies.isEmpty();
    case RowIndexRole:
        return row.rowIndex;
    case ProxiesRole: {
        // Stands in for a group that has no cards yet, so cardOf can return its defaults.
        static const GroupCards noCards;
        const auto cards = _cards.constFind(row.group);
        QVariantList proxies;
        for (const Proxy &proxy : row.proxies)
            proxies.append(proxyMap(proxy, cardOf(cards == _cards.constEnd() ? noCards : *cards, proxy.name)));
        return proxies;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxiesListModel::roleNames() const {
    return {{GroupRole, "group"}, {PlaceholderRole, "placeholder"}, {ProxiesRole, "proxies"}, {RowIndexRole, "rowIndex"}};
}

// An unknown name gives an empty map. The count covers the whole group, folded or not.
QVariantMap ProxiesListModel::group(const QString &name) const {
    const std::optional<Group> group = GroupsExt::getGroup(_state.groups, name);
    if (!group)
        return {};
    return {{QStringLiteral("name"), group->name},
            {QStringLiteral("type"), enumName(group->type)},
            {QStringLiteral("testUrl"), group->testUrl.value_or(QString())},
            {QStringLiteral("icon"), group->icon},
            {QStringLiteral("unfolded"), _state.currentUnfoldSet.contains(group->name)},
            {QStringLiteral("count"), static_cast<int>(group->all.size())}};
}
