/*
 * Keeps a working list of texts and checks additions and edits before applying them. The free
 * functions hold the rules and touch no state, so the dialogs' error texts and the methods that
 * change the list share one set of checks. Changes to the list end in setItems, which signals only
 * a real difference. With a container attached, a new selection is written to its cell and reaches
 * the local copy through the listener set up in attach; without one the local copy changes
 * directly.
 */
#include "ui/kit/list_input_state.h"

#include "common/list_ext.h"
#include "common/snowflake.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/runtime.h"

#include <QRegularExpression>

namespace listinput {

// Duplicates are compared after trimming, so "a, b,, a" gives a and b.
QStringList splitValues(const QString &text) {
    static const QRegularExpression separators(QStringLiteral("[,\uFF0C]"));
    QStringList values;
    for (const QString &part : text.split(separators)) {
        const QString value = part.trimmed();
        if (!value.isEmpty() && !values.contains(value))
            values.append(value);
    }
    return values;
}

// One bad value rejects the whole text: with a in items, "b, a" returns the exists error and add
// appends nothing. Sizes count UTF-16 units, so a character outside the basic plane takes two.
QString addError(const QString &text, const QStringList &items, const QString &label, const AppLocalizations &l10n) {
    const QStringList values = splitValues(text);
    if (values.isEmpty())
        return l10n.emptyTip(label);
    for (const QString &value : values)
        if (value.size() > maxEntryLength)
            return l10n.maxLengthTip(label, maxEntryLength);
    for (const QString &value : values)
        if (items.contains(value))
            return l10n.existsTip(label);
    return {};
}

// An unchanged value passes although items holds it, so confirming the dialog without an edit is
// no error.
QString editError(const QString &value, const QString &original, const QStringList &items, const QString &label,
                  const AppLocalizations &l10n) {
    if (value != original && items.contains(value))
        return l10n.existsTip(label);
    return {};
}

// Moving 0 to 2 in [a, b, c] gives [b, c, a]. QList::move needs both indexes in range, so anything
// else returns the list as it was.
QStringList reordered(const QStringList &items, int from, int to) {
    if (from < 0 || from >= items.size() || to < 0 || to >= items.size() || from == to)
        return items;
    QStringList next = items;
    next.move(from, to);
    return next;
}

} // namespace listinput

// The unique id gives each instance its own selection cell.
ListInputState::ListInputState(QObject *parent) : QObject(parent), _key(QStringLiteral("listInput_") + uniqueId()) {}

ListInputState::ListInputState(Container &container, QObject *parent) : ListInputState(parent) { attach(container); }

ListInputState::~ListInputState() = default;

void ListInputState::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void ListInputState::attach(Container &container) {
    _container = &container;
    _selectionFeed = container.listen(
        itemsProvider(_key),
        [this](const QSet<QString> *, const QSet<QString> &next) {
            _selection = next;
            Q_EMIT selectionChanged();
        },
        true);
}

void ListInputState::setOrigin(const QStringList &items) {
    // Both lists are compared: setting the same origin again after edits must still start the
    // working list over.
    if (_origin == items && _items == items)
        return;
    _origin = items;
    Q_EMIT originChanged();
    setItems(items);
}

void ListInputState::setItems(const QStringList &items) {
    if (_items == items)
        return;
    _items = items;
    Q_EMIT itemsChanged();
}

QStringList ListInputState::selection() const {
    QStringList list;
    // Walking the items gives the selection in list order, which the set lacks, and leaves out
    // selected texts no longer in the list.
    for (const QString &entry : _items)
        if (_selection.contains(entry))
            list.append(entry);
    return list;
}

void ListInputState::setSelection(const QSet<QString> &selection) {
    if (_container) {
        _container->notifier(itemsProvider(_key)).setValue(selection);
        return;
    }
    if (_selection == selection)
        return;
    _selection = selection;
    Q_EMIT selectionChanged();
}

const AppLocalizations &ListInputState::l10n() const {
    if (const AppLocalizations *own = AppLocalizations::maybeOf(this))
        return *own;
    return AppLocalizations::instance();
}

QString ListInputState::label() const { return l10n().value(); }

QString ListInputState::addError(const QString &text) const { return listinput::addError(text, _items, label(), l10n()); }

QString ListInputState::editError(const QString &value, const QString &original) const {
    return listinput::editError(value, original, _items, label(), l10n());
}

void ListInputState::add(const QString &text) {
    if (!addError(text).isEmpty())
        return;
    setItems(_items + listinput::splitValues(text));
}

void ListInputState::edit(int index, const QString &value) {
    // The range tests come first because the last condition reads the entry at index.
    if (index < 0 || index >= _items.size() || value.isEmpty() || !editError(value, _items[index]).isEmpty())
        return;
    QStringList next = _items;
    next[index] = value;
    setItems(next);
}

void ListInputState::toggle(const QString &entry) {
    QSet<QString> next = _selection;
    ListExt::addOrRemove(next, entry);
    setSelection(next);
}

void ListInputState::selectAll() {
    const QSet<QString> all(_items.begin(), _items.end());
    // QSet::contains with a set tests for a superset, so an empty list counts as fully selected
    // and the selection is cleared.
    setSelection(_selection.contains(all) ? QSet<QString>{} : all);
}

void ListInputState::clearSelection() { setSelection({}); }

void ListInputState::deleteSelected() {
    QStringList next;
    for (const QString &entry : std::as_const(_items))
        if (!_selection.contains(entry))
            next.append(entry);
    // The selection is cleared last, since the loop above reads it to choose what stays.
    setItems(next);
    setSelection({});
}

void ListInputState::reorder(int from, int to) { setItems(listinput::reordered(_items, from, to)); }

void ListInputState::reset() { setItems(_origin); }
