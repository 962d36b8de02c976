/*
 * Holds the logic for editing a profile's custom proxy groups: the list of groups, the editor of
 * one group, its member lists and the picker that adds names. An opened group is edited as a copy
 * in the sheet's scope, and saveGroup puts that copy among the profile's groups; deleting a group
 * and reordering the list act on the profile's groups directly. The watchers read cells of the
 * container they are subscribed to and drop them on unsubscribe. The picker offers what
 * addSections leaves after removing the names already used, and marks names that are staged but
 * not yet part of the group.
 */
#include "ui/views/overwrite/custom_groups_state.h"

#include "common/async.h"
#include "common/snowflake.h"
#include "enum/enum.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/database_cells.h"
#include "providers/state/global_state.h"
#include "providers/state/profile_cells.h"
#include "ui/views/overwrite/overwrite_sheets.h"
#include "ui/views/overwrite/overwrite_stage.h"
#include "ui/kit/scope.h"
#include "ui/kit/theme.h"

#include <QRegularExpression>
#include <QScopeGuard>

namespace customgroups {

// The id -1 marks a group that has not been stored; saveGroup replaces it with a generated one.
ProxyGroup newGroupTemplate() {
    ProxyGroup group;
    group.id = -1;
    group.name = QString();
    group.type = GroupType::Selector;
    return group;
}

// Two lines of text plus 16 of spacing: line heights of 24 and 20 give 60.
double itemHeightOf(double bodyLargeHeight, double bodyMediumHeight) { return bodyLargeHeight + bodyMediumHeight + 16; }

bool isValidFilter(const QString &filter) {
    // Compiling is bounded by the field's length limit; nothing is matched here.
    return filter.isEmpty() || QRegularExpression(filter).isValid();
}

// Accepts plain ASCII digits only, so "30" gives 30 and "007" gives 7, while "-5", " 5" and digits
// of other scripts give no value. Empty text gives none either, which is how an emptied field
// clears its number.
std::optional<qint64> parseNumber(const QString &text) {
    if (text.isEmpty() || text.size() > digitsLimit)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    // A number too large for 64 bits is reported through ok and becomes an absent value, not a
    // wrong one.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Checks run in order: pending stages are flushed, the scoped group is read, an empty name is
// refused, and only then is the group put into the profile. The group must be read after the
// flush, or names staged last would be missing from what is stored. A false result from the put is
// reported as a duplicate name.
QCoro::Task<SaveRefusal> saveGroup(Container &scope, qint64 profileId) {
    // A removal or addition staged a moment ago (its page may still be leaving) belongs to the
    // group being saved: it is applied to the scoped group first, never after the save into a
    // scope that is about to go.
    flushPendingOverwriteStages();
    ProxyGroup group = scope.read(proxyGroupProvider);
    if (group.name.isEmpty())
        co_return SaveRefusal::emptyName;
    // The id goes into the local copy only. After a refused put the scoped group still has -1, and
    // the next attempt draws a new id.
    if (group.id == -1)
        group.id = snowflake().id();
    QCoro::Task<bool> put = scope.notifier(proxyGroupsProvider(profileId)).put(group);
    const bool stored = co_await std::move(put);
    co_return stored ? SaveRefusal::none : SaveRefusal::duplicateName;
}

// An absent list reads as empty, so callers need not tell the two apart.
QList<QString> namesOf(const ProxyGroup &group, Field field) {
    return (field == Field::use ? group.use : group.proxies).value_or(QList<QString>{});
}

// Leaves the given group untouched and returns a changed copy. The list is present afterwards even
// when it is empty.
ProxyGroup withNames(const ProxyGroup &group, Field field, const QList<QString> &names) {
    ProxyGroup next = group;
    (field == Field::use ? next.use : next.proxies) = names;
    return next;
}

// An absent flag counts as off.
bool includeAllOf(const ProxyGroup &group, Field field) {
    return (field == Field::use ? group.includeAllProviders : group.includeAllProxies).value_or(false);
}

ProxyGroup withIncludeAll(const ProxyGroup &group, Field field, bool on) {
    ProxyGroup next = group;
    (field == Field::use ? next.includeAllProviders : next.includeAllProxies) = on;
    return next;
}

// Builds what the picker may offer: every known name less those the group already has. For the use
// field there is one section without a key; for proxies there are up to three, keyed "targets",
// "groups" and "proxies", which sectionKeys must match. If group A already holds B and the profile
// has the groups A, B and C, the groups section offers only C.
QList<AddSection> addSections(Field field, const ProxyGroup &group, const CustomOverwriteDate &date,
                              const QStringList &providerNames) {
    const AppLocalizations &l10n = AppLocalizations::instance();
    QList<AddSection> sections;
    if (field == Field::use) {
        const QList<QString> used = namesOf(group, Field::use);
        AddSection section{l10n.proxyProviders(), std::nullopt, {}};
        for (const QString &name : providerNames)
            if (!used.contains(name))
                section.entries.append({name, QString()});
        sections.append(section);
    } else {
        // Lookups stay constant-time for profiles of thousands of proxies.
        QSet<QString> present;
        for (const QString &name : namesOf(group, Field::proxies))
            present.insert(name);
        // The group's own name counts as present, so a group is not offered as a member of itself.
        present.insert(group.name);
        AddSection targets{l10n.basicStrategy(), QStringLiteral("targets"), {}};
        for (const QString &name : RuleTargetExt::baseTargets())
            if (!present.contains(name))
                targets.entries.append({name, name.toLower()});
        AddSection groups{l10n.proxyGroup(), QStringLiteral("groups"), {}};
        for (const ProxyGroup &g : date.proxyGroups)
            if (!present.contains(g.name))
                groups.entries.append({g.name, enumWire(g.type)});
        AddSection proxies{l10n.proxies(), QStringLiteral("proxies"), {}};
        for (const QString &name : date.proxyNames)
            if (!present.contains(name))
                proxies.entries.append({name, date.proxyTypes.value(name)});
        sections = {targets, groups, proxies};
    }
    // Sections without entries are dropped, so a section's index is not fixed and its key has to
    // identify it. When nothing is left to add the result is an empty list.
    sections.removeIf([](const AddSection &s) { return s.entries.isEmpty(); });
    return sections;
}

namespace {

// Any value other than Use means the proxies field.
Field fieldOf(int value) { return value == OverwriteStage::Use ? Field::use : Field::proxies; }

int scopePosition(ItemPosition position) {
    switch (position) {
    case ItemPosition::start: return Scope::Start;
    case ItemPosition::end: return Scope::End;
    case ItemPosition::startAndEnd: return Scope::StartAndEnd;
    case ItemPosition::middle: break;
    }
    return Scope::Middle;
}

// True for an empty list of names, so a group without members counts as valid.
template <typename Names>
bool containsAll(const OrderedSet<QString> &set, const Names &names) {
    return std::all_of(names.begin(), names.end(), [&set](const QString &name) { return set.contains(name); });
}

// The dialog runs detached: the caller goes on at once and does not wait for the user to close it.
void showMessage(const QString &text) {
    detached(globalState().dialogs().showMessage(text, Dialogs::MessageOptions{.cancelable = false}),
             QStringLiteral("showing a message"));
}

} // namespace

} // namespace customgroups

using namespace customgroups;

// ---------------------------------------------------------------------------------------------

void CustomGroupsWatcher::setProfileId(const QString &id) {
    if (_profileId == id)
        return;
    _profileId = id;
    Q_EMIT profileIdChanged();
    argumentsChanged();
}

void CustomGroupsWatcher::setField(int field) {
    const Field next = fieldOf(field);
    // The comparison comes after the mapping, so two different numbers that both mean proxies are
    // no change.
    if (_field == next)
        return;
    _field = next;
    Q_EMIT fieldChanged();
    argumentsChanged();
}

// ---------------------------------------------------------------------------------------------

double CustomProxyGroupsState::itemHeight() {
    // Measured from the theme on the first call and kept for the life of the process.
    static const double height = [] {
        const Theme &theme = Theme::instance();
        return itemHeightOf(theme.lineHeight(Theme::TypeRole::bodyLarge), theme.lineHeight(Theme::TypeRole::bodyMedium));
    }();
    return height;
}

void CustomProxyGroupsState::subscribe(Container &container) {
    _container = &container;
    // The old rows go before the new cells are watched, so a rebuild during the switch cannot list
    // the former profile's groups.
    _groups.clear();
    _list.clear();
    _invalid.watch(container, invalidProxyGroupIdsProvider(id()));
    _date.watch(container, customOverwriteDateProvider(id()));
}

void CustomProxyGroupsState::unsubscribe() {
    _date.reset();
    _invalid.reset();
    _container = nullptr;
}

void CustomProxyGroupsState::rebuild() {
    QVariantList groups;
    groups.reserve(_list.size());
    for (const ProxyGroup &group : std::as_const(_list)) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), idToQml(group.id));
        row.insert(QStringLiteral("name"), group.name);
        row.insert(QStringLiteral("type"), enumName(group.type));
        row.insert(QStringLiteral("icon"), group.icon.value_or(QString()));
        row.insert(QStringLiteral("invalid"), _invalidIds.contains(group.id));
        groups.append(row);
    }
    // Rows are compared by value, so an update that changes nothing shown, such as a group's
    // filter, does not make the view rebuild its list.
    if (groups == _groups)
        return;
    _groups = groups;
    Q_EMIT groupsChanged();
}

void CustomProxyGroupsState::reorder(int from, int to) {
    if (!_container)
        return;
    // A failure is logged here so that no exception leaves the method into its caller.
    try {
        _container->notifier(proxyGroupsProvider(id())).order(from, to);
    } catch (...) {
        logDetachedFailure(std::current_exception(), QStringLiteral("reordering proxy groups"));
    }
}

// Opens the sheet on a copy of the group with this id. An id that cannot be read, or that is no
// longer in the list, opens the template for a new group instead. Without a container there is
// nothing to save into, so no sheet opens.
RouteHandle *CustomProxyGroupsState::open(QQuickItem *context, const QVariant &builder, const QString &groupId) {
    if (!_container)
        return nullptr;
    ProxyGroup group = newGroupTemplate();
    if (const std::optional<qint64> wanted = idFromQml(groupId)) {
        const auto it = std::find_if(_list.cbegin(), _list.cend(), [&](const ProxyGroup &g) { return g.id == *wanted; });
        if (it != _list.cend())
            group = *it;
    }
    // The save callback may run after this object is gone, so it captures the profile id by value
    // and uses nothing of the object.
    const qint64 profileId = id();
    return showOverwriteNestedSheet(context, proxyGroupProvider, builder, {proxyGroupProvider.seed(group)}, profileId,
                                    [profileId](QQuickItem *, Container &scope) -> QCoro::Task<bool> {
                                        QCoro::Task<SaveRefusal> save = saveGroup(scope, profileId);
                                        const SaveRefusal refusal = co_await std::move(save);
                                        const AppLocalizations &l10n = AppLocalizations::instance();
                                        if (refusal == SaveRefusal::emptyName)
                                            showMessage(l10n.proxyGroupNameEmpty());
                                        else if (refusal == SaveRefusal::duplicateName)
                                            showMessage(l10n.proxyGroupNameDuplicate());
                                        // Only a stored group resolves to true; after either
                                        // refusal the user has been given the reason.
                                        co_return refusal == SaveRefusal::none;
                                    });
}

// ---------------------------------------------------------------------------------------------

void ProxyGroupEditorState::subscribe(Container &container) {
    // The edited group lives in the sheet's scope only: nothing to watch until it is given.
    if (!qobject_cast<StateScope *>(scope()))
        return;
    _container = &container;
    _edited.watch(container, proxyGroupProvider);
    _dateSlot.watch(container, customOverwriteDateProvider(id()));
}

void ProxyGroupEditorState::unsubscribe() {
    _dateSlot.reset();
    _edited.reset();
    // With the pointer cleared, update and saveTask return at once.
    _container = nullptr;
}

bool ProxyGroupEditorState::proxiesValid() const {
    // Until the profile's data has loaded there is nothing to check against, so names count as
    // valid instead of being flagged too early.
    return !_date.loaded || containsAll(_date.ruleTargets, namesOf(_group, Field::proxies));
}

bool ProxyGroupEditorState::useValid() const {
    return !_date.loaded || containsAll(_date.proxyProviders, namesOf(_group, Field::use));
}

QStringList ProxyGroupEditorState::typeNames() { return enumNames<GroupType>(); }

// Each edit of the scoped group passes through here: the notifier hands over the current group,
// the change is applied to a copy and the copy becomes the new value. The change is captured by
// reference, so the notifier has to run it before this call returns.
void ProxyGroupEditorState::update(const std::function<void(ProxyGroup &)> &change) {
    if (!_container)
        return;
    _container->notifier(proxyGroupProvider).update([&change](const ProxyGroup &group) {
        ProxyGroup next = group;
        change(next);
        return next;
    });
}

void ProxyGroupEditorState::setText(const QString &field, const QString &text) {
    struct Entry {
        std::optional<QString> ProxyGroup::*member;
        int limit;
    };
    // Maps a field name to the member it sets and its length limit, so one code path serves all
    // the optional texts. Names not in the table are ignored, and longer text is cut to the limit.
    static const QHash<QString, Entry> fields{
        {QStringLiteral("filter"), {&ProxyGroup::filter, filterLimit}},
        {QStringLiteral("excludeFilter"), {&ProxyGroup::excludeFilter, filterLimit}},
        {QStringLiteral("excludeType"), {&ProxyGroup::excludeType, excludeTypeLimit}},
        {QStringLiteral("expectedStatus"), {&ProxyGroup::expectedStatus, expectedStatusLimit}},
        {QStringLiteral("url"), {&ProxyGroup::url, urlLimit}},
    };
    // The name is a plain string and not an optional, so it does not fit the table's member type.
    if (field == u"name") {
        update([&](ProxyGroup &g) { g.name = text.left(nameLimit); });
        return;
    }
    const auto it = fields.constFind(field);
    if (it == fields.cend())
        return;
    // An emptied field stores empty text, not an absent value.
    update([&](ProxyGroup &g) { g.*(it->member) = text.left(it->limit); });
}

// Text that parseNumber does not accept, empty text included, stores an absent value and so
// removes the former number. Other field names are ignored.
void ProxyGroupEditorState::setNumber(const QString &field, const QString &text) {
    if (field == u"maxFailedTimes")
        update([&](ProxyGroup &g) { g.maxFailedTimes = parseNumber(text); });
    else if (field == u"interval")
        update([&](ProxyGroup &g) { g.interval = parseNumber(text); });
}

void ProxyGroupEditorState::flip(const QString &field) {
    static const QHash<QString, std::optional<bool> ProxyGroup::*> fields{
        {QStringLiteral("hidden"), &ProxyGroup::hidden},
        {QStringLiteral("disableUDP"), &ProxyGroup::disableUDP},
        {QStringLiteral("lazy"), &ProxyGroup::lazy},
    };
    const auto it = fields.constFind(field);
    if (it == fields.cend())
        return;
    // An absent flag counts as off, so the first flip stores true and the next one false; it does
    // not return to absent.
    update([member = *it](ProxyGroup &g) { g.*member = !(g.*member).value_or(false); });
}

void ProxyGroupEditorState::setType(const QString &name) {
    // A name that is no group type leaves the type as it is.
    if (const std::optional<GroupType> type = enumTryFromName<GroupType>(name))
        update([&](ProxyGroup &g) { g.type = *type; });
}

void ProxyGroupEditorState::setIcon(const QString &icon) {
    update([&](ProxyGroup &g) { g.icon = icon; });
}

void ProxyGroupEditorState::save(QQuickItem *context) { detached(saveTask(context), QStringLiteral("saving the proxy group")); }

// Saves the scoped group and closes the page on success. The order matters: the sheet is claimed
// first, the claim is ended once the save is over, and only then is the user told or the page
// left. Editor, sheet and page item are held weakly because any of them can be destroyed while the
// save is suspended.
QCoro::Task<> ProxyGroupEditorState::saveTask(QPointer<QQuickItem> context) {
    if (!_container)
        co_return;
    QPointer<ProxyGroupEditorState> self(this);
    // One save per sheet: a second press while this one runs, or after it stored the group,
    // does nothing.
    QPointer<OverwriteNestedSheetState> sheet(OverwriteNestedSheetState::ofScope(scope()));
    if (sheet && !sheet->beginSave())
        co_return;
    SaveRefusal refusal = SaveRefusal::none;
    {
        bool stored = false;
        // Ends the claim on every way out of the block. If the save throws, stored is still false,
        // so the sheet learns that nothing was saved and is not left claimed.
        const auto ended = qScopeGuard([&] {
            if (sheet)
                sheet->endSave(stored);
        });
        // The container and the id are read before the task suspends, since the editor may not
        // exist afterwards.
        QCoro::Task<SaveRefusal> save = saveGroup(*_container, id());
        refusal = co_await std::move(save);
        stored = refusal == SaveRefusal::none;
    }
    const AppLocalizations &l10n = AppLocalizations::instance();
    // A refusal is shown even if the editor has gone meanwhile; leaving the page needs both the
    // editor and its item.
    if (refusal == SaveRefusal::emptyName)
        showMessage(l10n.proxyGroupNameEmpty());
    else if (refusal == SaveRefusal::duplicateName)
        showMessage(l10n.proxyGroupNameDuplicate());
    else if (self && context)
        Navigator::instance().safeNestedPop(context);
}

void ProxyGroupEditorState::remove(QQuickItem *context) {
    detached(removeTask(context), QStringLiteral("deleting the proxy group"));
}

QCoro::Task<> ProxyGroupEditorState::removeTask(QPointer<QQuickItem> context) {
    QPointer<ProxyGroupEditorState> self(this);
    const std::optional<bool> answer = co_await globalState().dialogs().showMessage(
        AppLocalizations::instance().confirmDeleteProxyGroup(), Dialogs::MessageOptions{.cancelable = true});
    // A dismissed dialog gives no answer, which counts as a no. The rest is tested again because
    // the sheet may have closed while the question was open, and then there is no container to
    // delete through.
    if (answer != true || !self || !context || !_container)
        co_return;
    _container->notifier(proxyGroupsProvider(id())).del(_group.id);
    Navigator::instance().safeNestedPop(context);
}

// ---------------------------------------------------------------------------------------------

void GroupMembersState::subscribe(Container &container) {
    // The edited group lives in the sheet's scope only: nothing to watch until it is given.
    if (!qobject_cast<StateScope *>(scope()))
        return;
    _container = &container;
    const qint64 profileId = id();
    _edited.watch(container, proxyGroupProvider);
    _dateSlot.watch(container, customOverwriteDateProvider(profileId));
    _config.watch(container, dravoConfigProvider(profileId));
}

void GroupMembersState::unsubscribe() {
    _config.reset();
    _dateSlot.reset();
    _edited.reset();
    _container = nullptr;
}

// Takes over only the parts of the group this list shows. Each part is compared first, so editing
// the group's name or filter signals nothing here, and each is stored before its signal so that
// handlers read the new value.
void GroupMembersState::take(const ProxyGroup &group) {
    const QStringList names = namesOf(group, _field);
    if (names != _names) {
        _names = names;
        Q_EMIT namesChanged();
    }
    const bool includeAll = includeAllOf(group, _field);
    if (includeAll != _includeAll) {
        _includeAll = includeAll;
        Q_EMIT includeAllChanged();
    }
}

// The number has no meaning of its own; each increase only gives listeners a new value to react
// to.
void GroupMembersState::bump() {
    ++_revision;
    Q_EMIT revisionChanged();
}

bool GroupMembersState::isValid(const QString &name) const {
    // While the data is not loaded every name passes, as in the editor's own checks.
    if (!_date.loaded)
        return true;
    return _field == Field::use ? _date.proxyProviders.contains(name) : _date.ruleTargets.contains(name);
}

QString GroupMembersState::invalidMessage(const QString &name) const {
    const AppLocalizations &l10n = AppLocalizations::instance();
    return _field == Field::use ? l10n.invalidProxyProvider(name) : l10n.invalidProxy(name);
}

// A provider has no subtitle. For proxies the type map is asked first; a built-in target missing
// from it shows its name in lower case, and an unknown name shows nothing.
QString GroupMembersState::subtitleOf(const QString &name) const {
    if (_field == Field::use)
        return {};
    if (const QString *type = _typeMap.find(name))
        return *type;
    if (RuleTargetExt::baseTargets().contains(name))
        return name.toLower();
    return {};
}

// The target is the item's final index: moving 0 to 2 in A, B, C gives B, C, A. Positions outside
// the list are refused, because the move requires valid ones. The whole new order is written to
// the scoped group.
void GroupMembersState::reorder(int from, int to) {
    if (!_container || from < 0 || from >= _names.size() || to < 0 || to >= _names.size() || from == to)
        return;
    QStringList names = _names;
    names.move(from, to);
    _container->notifier(proxyGroupProvider).update(
        [&](const ProxyGroup &group) { return withNames(group, _field, names); });
}

void GroupMembersState::flipIncludeAll() {
    if (!_container)
        return;
    // Each press flips the stored flag, whatever the switch showed.
    _container->notifier(proxyGroupProvider).update(
        [this](const ProxyGroup &group) { return withIncludeAll(group, _field, !includeAllOf(group, _field)); });
}

// Staged names are passed as hidden, so the position is worked out for the list without them. An
// index outside the list gets Middle as a neutral answer.
int GroupMembersState::positionAt(int index, const QStringList &staged) const {
    if (index < 0 || index >= _names.size())
        return Scope::Middle;
    const QSet<QString> hidden(staged.begin(), staged.end());
    return scopePosition(ItemPositionExt::calculateVisualPosition(index, _names, hidden));
}

// ---------------------------------------------------------------------------------------------

QList<NameAddPickerModel::Row> NameAddPickerModel::rowsOf(const QList<AddSection> &sections) {
    // Flattens the sections into rows, a header with entry -1 before the entries of each. Sections
    // with two entries and one entry give five rows: (0,-1), (0,0), (0,1), (1,-1), (1,0).
    QList<Row> rows;
    for (int s = 0; s < sections.size(); ++s) {
        rows.append(Row{s, -1, QString()});
        const QList<AddEntry> &entries = sections[s].entries;
        for (int e = 0; e < entries.size(); ++e)
            rows.append(Row{s, e, entries[e].name});
    }
    return rows;
}

void NameAddPickerModel::setSections(const QList<AddSection> &sections) {
    if (sections == _sections)
        return;
    const QList<Row> next = rowsOf(sections);
    const int before = int(_rows.size());
    // The usual change is names dropping out after a commit: remove their rows and keep the rest
    // (and the list's place). Anything else is shown anew.
    auto sameKey = [&](const Row &a, const Row &b) {
        // Rows are matched by section key, kind and name, because their indexes shift when
        // something before them is removed. The first row is looked up in the old sections and the
        // second in the new, so _sections must stay unreplaced until the matching is done.
        const std::optional<QString> &ka = _sections[a.section].key;
        const std::optional<QString> &kb = sections[b.section].key;
        return ka == kb && (a.entry < 0) == (b.entry < 0) && a.name == b.name;
    };
    bool subsequence = next.size() <= _rows.size() && _sections.size() >= sections.size();
    if (subsequence) {
        qsizetype j = 0;
        // One pass tests whether the new rows appear among the old in the same order. From H, A,
        // B, C to H, A, C all three are found; to H, C, A the scan runs out after C and the model
        // is reset.
        for (qsizetype i = 0; i < _rows.size() && j < next.size(); ++i)
            if (sameKey(_rows[i], next[j]))
                ++j;
        subsequence = j == next.size();
    }
    if (!subsequence || _rows.isEmpty()) {
        beginResetModel();
        _sections = sections;
        _rows = next;
        endResetModel();
    } else {
        qsizetype j = 0;
        for (qsizetype i = 0; i < _rows.size();) {
            if (j < next.size() && sameKey(_rows[i], next[j])) {
                // The kept row takes its new indexes: when B leaves A, B, C, the entry of C goes
                // from 2 to 1. Only rows further on are compared after this, and those still refer
                // to the old sections.
                _rows[i] = next[j];
                ++i;
                ++j;
                continue;
            }
            qsizetype last = i;
            // Neighbouring rows that go are removed in one step: from H, A, B, C to H, C it is
            // rows 1 to 2 at once.
            while (last + 1 < _rows.size() && !(j < next.size() && sameKey(_rows[last + 1], next[j])))
                ++last;
            beginRemoveRows({}, int(i), int(last));
            _rows.remove(i, last - i + 1);
            endRemoveRows();
        }
        _sections = sections;
        // The rows that stayed may have a new title, subtitle or position, so all of them are
        // announced as changed.
        if (!_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1));
    }
    if (int(_rows.size()) != before)
        Q_EMIT countChanged();
}

void NameAddPickerModel::setStaged(const QHash<QString, QStringList> &staged) {
    if (staged == _staged)
        return;
    _staged = staged;
    // Staging affects only whether an entry is marked and how its neighbours are positioned, so
    // only these roles are announced.
    if (!_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1), {PositionRole, StagedRole});
}

// A section without a key is looked up under an empty string, the same key refreshStaged files its
// names under.
QStringList NameAddPickerModel::stagedOf(int section) const {
    return _staged.value(_sections.value(section).key.value_or(QString()));
}

int NameAddPickerModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant NameAddPickerModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &row = _rows[index.row()];
    const AddSection &section = _sections[row.section];
    switch (role) {
    case KindRole: return row.entry < 0 ? Header : Entry;
    case TitleRole: return section.title;
    case NameRole: return row.name;
    case SubtitleRole: return row.entry < 0 ? QString() : section.entries[row.entry].subtitle;
    case SceneRole: return section.key ? QVariant(*section.key) : QVariant();
    case StagedRole: return row.entry >= 0 && stagedOf(row.section).contains(row.name);
    // The position is worked out within the entry's own section, so each section has its own start
    // and end. Staged entries are passed as hidden; a header has no position.
    case PositionRole: {
        if (row.entry < 0)
            return int(Scope::NoPosition);
        const QStringList staged = stagedOf(row.section);
        QStringList names;
        names.reserve(section.entries.size());
        for (const AddEntry &entry : section.entries)
            names.append(entry.name);
        const QSet<QString> hidden(staged.begin(), staged.end());
        return scopePosition(ItemPositionExt::calculateVisualPosition(row.entry, names, hidden));
    }
    default: return {};
    }
}

QHash<int, QByteArray> NameAddPickerModel::roleNames() const {
    return {{KindRole, "kind"},         {NameRole, "name"},     {SubtitleRole, "subtitle"}, {SceneRole, "scene"},
            {PositionRole, "position"}, {StagedRole, "staged"}, {TitleRole, "title"}};
}

// ---------------------------------------------------------------------------------------------

NameAddPickerState::NameAddPickerState(QObject *parent) : CustomGroupsWatcher(parent), _model(new NameAddPickerModel(this)) {}

void NameAddPickerState::setStage(OverwriteStage *stage) {
    if (_stage == stage)
        return;
    // Drops every connection from the former stage to this object, or its later changes would
    // still trigger a refresh.
    if (_stage)
        disconnect(_stage, nullptr, this, nullptr);
    _stage = stage;
    if (_stage)
        connect(_stage, &OverwriteStage::stagedChanged, this, &NameAddPickerState::refreshStaged);
    Q_EMIT stageChanged();
    // Runs for a cleared stage too, which empties the model's staged names.
    refreshStaged();
}

// The keys the stage is asked for, whether or not the section currently has entries. They must
// equal those addSections assigns; an invalid value stands for the section without a key.
QVariantList NameAddPickerState::sectionKeys() const {
    if (_field == Field::use)
        return {QVariant()};
    return {QStringLiteral("targets"), QStringLiteral("groups"), QStringLiteral("proxies")};
}

void NameAddPickerState::subscribe(Container &container) {
    // The edited group lives in the sheet's scope only: nothing to watch until it is given.
    if (!qobject_cast<StateScope *>(scope()))
        return;
    const qint64 profileId = id();
    _edited.watch(container, proxyGroupProvider);
    _dateSlot.watch(container, customOverwriteDateProvider(profileId));
    _config.watch(container, dravoConfigProvider(profileId));
}

void NameAddPickerState::unsubscribe() {
    _config.reset();
    _dateSlot.reset();
    _edited.reset();
}

void NameAddPickerState::rebuild() {
    _model->setSections(addSections(_field, _group, _date, _providers));
    // Since sections without entries are dropped, no rows at all means that nothing is left to
    // add.
    const bool empty = _model->rowCount() == 0;
    if (empty != _empty) {
        _empty = empty;
        Q_EMIT emptyChanged();
    }
}

// Collects the staged names afresh for every section key and passes the whole map on; the model
// ignores it when it equals the one it has.
void NameAddPickerState::refreshStaged() {
    QHash<QString, QStringList> staged;
    if (_stage)
        for (const QVariant &key : sectionKeys())
            staged.insert(key.isValid() ? key.toString() : QString(), _stage->stagedIn(key));
    _model->setStaged(staged);
}
