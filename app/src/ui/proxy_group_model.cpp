/*
 * Turns provider state into two list models: the proxies of one named group, and all groups laid
 * out as rows of several proxies. Both listen to a state cell, build the new row list and pass it
 * to replaceRows. That function finds the smallest changed span and announces it through the
 * model's callbacks, so views keep the delegates outside it. Rows and signals must stay in step,
 * which is why the row lists are edited only between those callbacks or just before a change
 * notice.
 */
#include "ui/proxy_group_model.h"

#include "providers/bridge/qml_bridge.h"
#include "providers/state/proxies_state.h"

#include <algorithm>

namespace {

// Replaces the rows of a model that differ between old and next: the common head and tail stay,
// the middle is removed and inserted, rows of equal position but different content in a list of
// the same length are updated in place.
struct RowEdits {
    // First and last are inclusive row numbers, as in Qt's own model calls.
    std::function<void(int, int)> beginRemove, beginInsert, changed;
    std::function<void()> endRemove, endInsert;
};

template <typename Model>
RowEdits editsOf(Model *model, const std::function<void(int, int)> &changed) {
    // The lambdas hold the bare model pointer, so the edits must not outlive the model.
    return {[model](int first, int last) { model->beginRemove(first, last); },
            [model](int first, int last) { model->beginInsert(first, last); }, changed,
            [model] { model->endRemove(); }, [model] { model->endInsert(); }};
}

template <typename T>
void replaceRows(const RowEdits &edits, QList<T> &rows, QList<T> next) {
    const auto &changed = edits.changed;
    // Also a precondition of the loops below: lists of equal length that are not equal have a
    // differing row, where both scans stop.
    if (rows == next)
        return;
    if (rows.size() == next.size()) {
        qsizetype first = 0;
        while (rows.at(first) == next.at(first))
            ++first;
        qsizetype last = rows.size() - 1;
        while (rows.at(last) == next.at(last))
            --last;
        // Replaced before the notice, because views read the new data while handling it. From A B
        // C D to A X C Y the span is 1 to 3, with the unchanged C inside it.
        rows = std::move(next);
        changed(static_cast<int>(first), static_cast<int>(last));
        return;
    }
    qsizetype head = 0;
    const qsizetype shortest = std::min(rows.size(), next.size());
    while (head < shortest && rows.at(head) == next.at(head))
        ++head;
    qsizetype tail = 0;
    // The bound keeps head and tail from overlapping. From A A to A, head is 1 and the bound is 0;
    // without it the single A would be matched twice.
    while (tail < shortest - head && rows.at(rows.size() - 1 - tail) == next.at(next.size() - 1 - tail))
        ++tail;
    const qsizetype removed = rows.size() - head - tail;
    const qsizetype added = next.size() - head - tail;
    // From A B C to A X Y C, head and tail are 1, so one row is removed and two are added: row 1
    // goes, then rows 1 to 2 come. Removing first makes head the right insert position.
    if (removed > 0) {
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

} // namespace

// ---- ProxyGroupModel ----

ProxyGroupModel::ProxyGroupModel(QObject *parent) : QAbstractListModel(parent) {}

void ProxyGroupModel::componentComplete() {
    _complete = true;
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void ProxyGroupModel::attach(Container &container) {
    _subscription = container.listen(
        proxiesTabStateProvider, [this](const ProxiesTabState *, const ProxiesTabState &next) { apply(next); }, true);
}

void ProxyGroupModel::setGroupName(const QString &name) {
    if (name == _groupName)
        return;
    _groupName = name;
    Q_EMIT groupNameChanged();
    // A new name does not change the state cell, so the current state is applied again by hand.
    // Before attach, only the name is kept.
    if (_subscription.active())
        apply(_subscription.read());
}

QString ProxyGroupModel::groupType() const { return enumName(_group.type); }

void ProxyGroupModel::apply(const ProxiesTabState &state) {
    // A group that is missing from the state is shown as a default-constructed one.
    Group next = GroupsExt::getGroup(state.groups, _groupName).value_or(Group{});
    if (next == _group)
        return;
    QList<Proxy> rows = _group.all;
    QList<Proxy> nextRows = next.all;
    _group = std::move(next);
    // The old rows go back in for now: rowCount and data read _group.all, which must match what
    // the views know until replaceRows announces each edit. The other fields are already new
    // during those signals, and groupChanged follows once the rows are in place.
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
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyGroupModel::roleNames() const { return {{NameRole, "name"}, {TypeRole, "type"}}; }

// ---- ProxiesListModel ----

ProxiesListModel::ProxiesListModel(QObject *parent) : QAbstractListModel(parent) {}

void ProxiesListModel::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void ProxiesListModel::attach(Container &container) {
    _subscription = container.listen(
        proxiesListStateProvider, [this](const ProxiesListState *, const ProxiesListState &next) { apply(next); }, true);
}

void ProxiesListModel::setColumns(int columns) {
    // At least 1, because buildRows advances by this number and would never finish with 0.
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
        // A folded or empty group still gets one row without proxies, which data reports as the
        // placeholder.
        if (!state.currentUnfoldSet.contains(group.name) || group.all.isEmpty()) {
            rows.append(Row{group.name, 0, {}});
            continue;
        }
        // Five proxies in two columns give rows 0, 1 and 2 with 2, 2 and 1 proxies; mid cuts the
        // last one short.
        for (qsizetype start = 0, row = 0; start < group.all.size(); start += columns, ++row)
            rows.append(Row{group.name, static_cast<int>(row), group.all.mid(start, columns)});
    }
    return rows;
}

void ProxiesListModel::apply(const ProxiesListState &state) {
    // Kept because a column change rebuilds from it and group() answers from it.
    _state = state;
    rebuild();
}

void ProxiesListModel::rebuild() {
    replaceRows(editsOf(this, [this](int first, int last) { Q_EMIT dataChanged(index(first), index(last)); }), _rows,
                buildRows(_state, _columns));
    // Counts up even when no row differs. If a folded group grows from 5 to 6 proxies, its row
    // stays equal and only the revision tells readers of group() to ask again.
    ++_revision;
    Q_EMIT revisionChanged();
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
        // Counts within the group, starting again at 0 for the next one; it is not the model's
        // row.
        return row.rowIndex;
    case ProxiesRole: {
        QVariantList proxies;
        for (const Proxy &proxy : row.proxies)
            proxies.append(QVariantMap{{QStringLiteral("name"), proxy.name}, {QStringLiteral("type"), proxy.type}});
        return proxies;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxiesListModel::roleNames() const {
    return {{GroupRole, "group"}, {PlaceholderRole, "placeholder"}, {ProxiesRole, "proxies"}, {RowIndexRole, "rowIndex"}};
}

// An unknown name gives an empty map. An absent test URL becomes an empty text, which
// ProxyCardState reads as absent again, and count covers the whole group even while it is folded.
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
