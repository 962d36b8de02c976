/*
 * Runs the rules for leaving a nested editing sheet and flattens the sections of a selection sheet
 * into rows. The sheet state takes a baseline of the edited value when it is built; back and
 * outside taps then lead through exit(), which compares, asks, saves and closes the route. Its
 * coroutines can outlive the sheet, so they check a QPointer after waiting. The selection model
 * rebuilds its rows and lookup lists whenever a section changes or dies, and then derives the
 * selected index from them.
 */
#include "ui/views/overwrite/overwrite_sheets.h"

#include "common/async.h"
#include "l10n/app_localizations.h"
#include "providers/state/global_state.h"
#include "ui/views/overwrite/overwrite_stage.h"
#include "ui/kit/scope.h"

#include <QColor>
#include <QQmlEngine>
#include <QScopeGuard>

#include <limits>


OverwriteNestedSheetState::OverwriteNestedSheetState(Container &parent, std::vector<Seed> overrides, Reader reader,
                                                     std::function<std::shared_ptr<void>(Container &)> keepAlive,
                                                     SaveHandler onSave, qint64 profileId, QObject *owner)
    : QObject(owner), _scope(std::make_unique<StateScope>(parent, std::move(overrides), this)), _reader(std::move(reader)),
      _onSave(std::move(onSave)), _profileId(profileId) {
    // Pages reach the scope through stateScope; C++ ownership keeps the QML engine from collecting
    // an object that the unique_ptr deletes.
    QJSEngine::setObjectOwnership(_scope.get(), QJSEngine::CppOwnership);
    _keepAlive = keepAlive(scope());
    // The baseline is read once the subscription holds the cell, and changed() later reads through
    // the same reader.
    _origin = _reader(scope());
}

OverwriteNestedSheetState::~OverwriteNestedSheetState() {
    // The subscription goes before the scope that holds its cell.
    _keepAlive.reset();
    // The scope is a child only so that its pages find this sheet; it is deleted here.
    _scope.reset();
}

OverwriteNestedSheetState *OverwriteNestedSheetState::ofScope(QObject *scope) {
    return scope ? qobject_cast<OverwriteNestedSheetState *>(scope->parent()) : nullptr;
}

// Only idle lets a save start, so stored is final, while a refused save returns to idle and may be
// tried again.
bool OverwriteNestedSheetState::beginSave() {
    if (_save != SaveState::idle)
        return false;
    _save = SaveState::saving;
    return true;
}

void OverwriteNestedSheetState::endSave(bool stored) {
    _save = stored ? SaveState::stored : SaveState::idle;
}

void OverwriteNestedSheetState::setInnerDepth(int depth) {
    if (_innerDepth == depth)
        return;
    _innerDepth = depth;
    Q_EMIT innerDepthChanged();
}

void OverwriteNestedSheetState::setClosing(bool closing) {
    if (_closing == closing)
        return;
    _closing = closing;
    Q_EMIT closingChanged();
}

void OverwriteNestedSheetState::attach(RouteHandle *route, QQuickItem *content) {
    _route = route;
    _content = content;
}

bool OverwriteNestedSheetState::changed() {
    return !_reader(scope())->equals(*_origin);
}

// The QPointer is null before attach() and after the route object is gone; the call then does
// nothing.
void OverwriteNestedSheetState::finish(const QVariant &result) {
    if (_route)
        Navigator::instance().close(_route, result);
}

void OverwriteNestedSheetState::nestedPop(const QVariant &result) { finish(result); }

// At depth 2 the inner page is popped and the sheet stays; at depth 1 the leave rules run.
void OverwriteNestedSheetState::handlePop() {
    if (_innerDepth > 1)
        Q_EMIT popInnerRequested();
    else
        handleExit();
}

void OverwriteNestedSheetState::handleExit() { detached(exit(), QStringLiteral("leaving the editing sheet")); }

void OverwriteNestedSheetState::handleClose() { detached(close(), QStringLiteral("closing the editing sheet")); }

QCoro::Task<> OverwriteNestedSheetState::exit() {
    QPointer<OverwriteNestedSheetState> self(this);
    // A save that runs closes the sheet itself.
    if (_save == SaveState::saving)
        co_return;
    // After one the value is stored: there is nothing left to ask, the sheet just goes (its page
    // may have gone before the save could close it).
    if (_save == SaveState::stored) {
        finish();
        co_return;
    }
    // Staged removals and additions become part of the edited value before it is compared.
    flushPendingOverwriteStages();
    if (!changed()) {
        finish();
        co_return;
    }
    const std::optional<bool> answer = co_await globalState().dialogs().showMessage(
        AppLocalizations::instance().dataChangedSave(), Dialogs::MessageOptions{.cancelable = true});
    // While the question was open the sheet may have been destroyed or closed another way, so both
    // are checked before any member is used further.
    if (!self || !shown())
        co_return;
    // An empty optional also differs from true, so a dismissed question takes the same path as a
    // refusal.
    if (answer != true) {
        // Cancelled or dismissed: the edits go with the scope.
        finish();
        co_return;
    }
    // Another save may have started during the question. If it is still running it closes the
    // sheet itself; if it has already stored the value, only closing is left.
    if (!beginSave()) {
        if (_save == SaveState::stored)
            finish();
        co_return;
    }
    bool saved = false;
    // A throwing handler leaves saved false, so endSave() goes back to idle and the sheet stays
    // open. Were the exception to escape, the state would remain at saving and later calls of
    // exit() would return at once.
    try {
        saved = co_await _onSave(_content, scope());
    } catch (...) {
        logDetachedFailure(std::current_exception(), QStringLiteral("saving the edited value"));
    }
    if (!self)
        co_return;
    endSave(saved);
    // A refused save keeps the sheet and its edits; the handler told the user why.
    if (saved)
        finish();
}

QCoro::Task<> OverwriteNestedSheetState::close() {
    if (_closing)
        co_return;
    // Set before the first suspension, so a second request arriving while a question is open
    // returns at the check above.
    setClosing(true);
    QPointer<OverwriteNestedSheetState> self(this);
    // Close requests do not overlap: the flag holds until this one has run its course, whatever
    // its end (a failure included).
    auto clear = qScopeGuard([self] {
        if (self)
            self->setClosing(false);
    });
    if (_innerDepth > 1) {
        const std::optional<bool> answer =
            co_await globalState().dialogs().showMessage(AppLocalizations::instance().confirmExitWindow(), {});
        // Anything but a clear yes keeps the sheet open, and the guard clears the flag on this
        // return as well.
        if (!self || answer != true)
            co_return;
    }
    // Awaited rather than detached, so the closing flag also covers the save question. With an
    // inner page open and a changed value, the user may answer two questions in turn.
    if (self->shown())
        co_await self->exit();
}

namespace overwrite_detail {

RouteHandle *openNestedSheet(QQuickItem *context, const QVariant &builder, OverwriteNestedSheetState *state) {
    QQmlEngine *engine = qmlEngine(context);
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    // As a child of the state, the component lives as long as the sheet and is deleted with it.
    auto *component = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/Ostrel/Views/OverwriteNestedSheet.qml")), state);
    if (component->isError())
        commonPrint().log(component->errorString(), LogLevel::warning);
    const QVariantMap props{{QStringLiteral("state"), QVariant::fromValue<QObject *>(state)},
                            {QStringLiteral("builder"), builder}};
    const QVariantMap options{{QStringLiteral("maxWidth"), std::numeric_limits<double>::max()},
                              {QStringLiteral("isScrollControlled"), true},
                              {QStringLiteral("backgroundColor"), QColor(Qt::transparent)}};
    RouteHandle *route = Navigator::instance().showSheet(QVariant::fromValue<QObject *>(component), props, options);
    // Without content there is no item to own the state, so it is deleted here together with its
    // scope and component; the caller still gets the route.
    if (!route->item()) {
        delete state;
        return route;
    }
    // The state, with the scope of the edited value, lives as long as the sheet's content.
    state->setParent(route->item());
    state->attach(route, route->item());
    return route;
}

} // namespace overwrite_detail

// ---------------------------------------------------------------------------------------------

void OverwriteSelectionSection::setTitle(const QString &title) {
    if (_title == title)
        return;
    _title = title;
    Q_EMIT changed();
}

void OverwriteSelectionSection::setItems(const QVariantList &items) {
    if (_items == items)
        return;
    _items = items;
    Q_EMIT changed();
}

void OverwriteSelectionSection::setSubtitleOf(const QJSValue &subtitleOf) {
    // Strict equality compares functions by identity, so a newly created function counts as a
    // change even when its body is the same.
    if (_subtitleOf.strictlyEquals(subtitleOf))
        return;
    _subtitleOf = subtitleOf;
    Q_EMIT changed();
}

OverwriteSelectionModel::OverwriteSelectionModel(QObject *parent) : QAbstractListModel(parent) {}

void OverwriteSelectionModel::setSections(const QVariantList &sections) {
    QList<OverwriteSelectionSection *> list;
    for (const QVariant &v : sections)
        if (auto *section = qobject_cast<OverwriteSelectionSection *>(v.value<QObject *>()))
            list.append(section);
    setSections(list);
}

void OverwriteSelectionModel::setSections(const QList<OverwriteSelectionSection *> &sections) {
    // Old connections go first: a section present in both lists would otherwise be connected twice
    // and rebuild the rows twice per change.
    for (const auto &s : std::as_const(_sections))
        if (s)
            disconnect(s, nullptr, this, nullptr);
    _sections.clear();
    for (OverwriteSelectionSection *section : sections) {
        _sections.append(section);
        connect(section, &OverwriteSelectionSection::changed, this, &OverwriteSelectionModel::rebuild);
        // Qt clears QPointers before it emits destroyed, so the rebuild finds null for that
        // section and gives it no rows.
        connect(section, &QObject::destroyed, this, &OverwriteSelectionModel::rebuild);
    }
    rebuild();
}

// Example: a titled section with 2 items followed by an untitled one with 3 gives rows 0 (title),
// 1-2 and 3-5, offsets [0, 2], first item rows [1, 3] and an item count of 5.
void OverwriteSelectionModel::rebuild() {
    beginResetModel();
    _rows.clear();
    _sectionOffsets.clear();
    _firstItemRow.clear();
    _itemCount = 0;
    for (int s = 0; s < _sections.size(); ++s) {
        const OverwriteSelectionSection *section = _sections[s];
        // Dead and empty sections get an entry too, because both lookup lists are indexed by
        // section number.
        _sectionOffsets.append(_itemCount);
        if (section && !section->title().isEmpty())
            _rows.append(Row{s, -1});
        _firstItemRow.append(static_cast<int>(_rows.size()));
        const int count = section ? static_cast<int>(section->items().size()) : 0;
        for (int i = 0; i < count; ++i)
            _rows.append(Row{s, i});
        _itemCount += count;
    }
    endResetModel();
    Q_EMIT sectionsChanged();
    updateSelectedIndex();
}

void OverwriteSelectionModel::setSelectedValue(const QVariant &value) {
    // QVariant equality converts between number types, so 1 equals 1.0; the type check still lets
    // such a change through.
    if (_selected == value && _selected.typeId() == value.typeId())
        return;
    _selected = value;
    Q_EMIT selectedValueChanged();
    // Several rows can gain or lose the mark, so the whole range is announced; an empty list has
    // no valid last index.
    if (!_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1), {SelectedRole});
    updateSelectedIndex();
}

void OverwriteSelectionModel::updateSelectedIndex() {
    const int next = indexOf(_selected);
    if (next == _selectedIndex)
        return;
    _selectedIndex = next;
    Q_EMIT selectedIndexChanged();
}

int OverwriteSelectionModel::indexOf(const QVariant &value) const {
    // A null value means no choice, so it must not match a null entry among the items.
    if (!value.isValid() || value.isNull())
        return -1;
    for (int s = 0; s < _sections.size(); ++s) {
        if (!_sections[s])
            continue;
        const int i = static_cast<int>(_sections[s]->items().indexOf(value));
        if (i >= 0)
            return _sectionOffsets[s] + i;
    }
    return -1;
}

int OverwriteSelectionModel::rowOfIndex(int index) const {
    // Past this check at least one item exists, so some offset is at or below the index and the
    // section number cannot become -1.
    if (index < 0 || index >= _itemCount)
        return -1;
    // The last section starting at or before the index holds it.
    const auto it = std::upper_bound(_sectionOffsets.cbegin(), _sectionOffsets.cend(), index);
    int s = static_cast<int>(it - _sectionOffsets.cbegin()) - 1;
    // Empty sections share their offset with the next one: step to the one that has the item.
    while (s < _sections.size() - 1 && _sectionOffsets[s + 1] <= index)
        ++s;
    // With offsets [0, 2] and first item rows [1, 3], index 3 falls in section 1 and gives row 3 +
    // 3 - 2 = 4.
    return _firstItemRow[s] + index - _sectionOffsets[s];
}

QJSValue OverwriteSelectionModel::subtitleFunction(int section) const {
    if (section < 0 || section >= _sections.size() || !_sections[section])
        return QJSValue();
    return _sections[section]->subtitleOf();
}

int OverwriteSelectionModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant OverwriteSelectionModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &row = _rows[index.row()];
    const OverwriteSelectionSection *section = _sections.value(row.section);
    if (!section)
        return {};
    const QVariantList &items = section->items();
    // A title row has index -1 and yields an invalid item.
    const QVariant item = row.index >= 0 ? items.value(row.index) : QVariant();
    switch (role) {
    case KindRole: return row.index < 0 ? Header : Item;
    case TitleRole: return section->title();
    case ItemRole: return item;
    case SectionRole: return row.section;
    case PositionRole: {
        if (row.index < 0)
            return Scope::NoPosition;
        // The single item is tested first, since it is also the last and would otherwise get End.
        // Three items give Start, Middle, End.
        const int count = static_cast<int>(items.size());
        if (count == 1)
            return Scope::StartAndEnd;
        if (row.index == count - 1)
            return Scope::End;
        return row.index == 0 ? Scope::Start : Scope::Middle;
    }
    case SelectedRole: return row.index >= 0 && _selected.isValid() && !_selected.isNull() && item == _selected;
    case SubtitledRole: return section->hasSubtitle();
    default: return {};
    }
}

QHash<int, QByteArray> OverwriteSelectionModel::roleNames() const {
    // Delegates bind to these names, so renaming one here means changing the QML that uses it.
    return {{KindRole, "kind"},         {TitleRole, "title"},       {ItemRole, "item"},
            {SectionRole, "section"},   {PositionRole, "position"}, {SelectedRole, "selected"},
            {SubtitledRole, "subtitled"}};
}
