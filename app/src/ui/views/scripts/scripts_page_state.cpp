/*
 * Connects the scripts page to two container cells, the script list and a selection set, and
 * mirrors them for QML. Listeners fill the row model and the local selection, while every edit is
 * written to the container and comes back through those listeners. Opening, naming and saving look
 * scripts up in the container's current list, with ids crossing to QML as text. Saving writes the
 * file before the record, whereas deleting removes the records before the files.
 */
#include "ui/views/scripts/scripts_page_state.h"

#include "common/list_ext.h"
#include "common/app_path.h"
#include "common/file_ext.h"
#include "profile_and_network/profile_ops.h"
#include "common/snowflake.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/database_cells.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"

#include <QTimer>

const QString ScriptsPageState::scriptTemplate = QStringLiteral("const main = (config) => {\n  return config;\n}");

// The key is made once per object and names its selection cell, so two pages do not share a
// selection.
ScriptsPageState::ScriptsPageState(QObject *parent)
    : QObject(parent), _key(uniqueId()),
      _model([](const Script &s) { return s.id; },
             {{"label", [](const Script &s) { return QVariant(s.label); }}}, this) {}

ScriptsPageState::ScriptsPageState(Container &container, QObject *parent) : ScriptsPageState(parent) {
    attach(container);
}

ScriptsPageState::~ScriptsPageState() = default;

void ScriptsPageState::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void ScriptsPageState::attach(Container &container) {
    _container = &container;
    _scriptsFeed = container.listen(
        scriptsProvider,
        [this](const AsyncValue<QList<Script>> *, const AsyncValue<QList<Script>> &next) {
            // Loading or failed shows as an empty list.
            const QList<Script> *list = next.valueOrNull();
            // The rows are replaced before the signal, because count is read from the model.
            _model.setItems(list ? *list : QList<Script>{});
            Q_EMIT scriptsChanged();
        },
        true);
    _selectionFeed = container.listen(
        itemsProvider(_key),
        [this](const QSet<QString> *, const QSet<QString> &next) {
            _selection = next;
            Q_EMIT selectionChanged();
        },
        true);
}

QStringList ScriptsPageState::selectedIds() const {
    // A set has no fixed order, so sorting gives the same list for the same selection. The ids are
    // compared as text, which puts "10" before "9".
    QStringList ids(_selection.begin(), _selection.end());
    ids.sort();
    return ids;
}

// Only the cell is written. _selection changes when the listener delivers the new set, so it
// should not be assigned here.
void ScriptsPageState::setSelection(const QSet<QString> &ids) {
    if (_container)
        _container->notifier(itemsProvider(_key)).setValue(ids);
}

void ScriptsPageState::toggleSelected(const QString &id) {
    QSet<QString> next = _selection;
    ListExt::addOrRemove(next, id);
    setSelection(next);
}

void ScriptsPageState::selectAll() {
    QSet<QString> all;
    for (const Script &script : currentScripts())
        all.insert(idToQml(script.id));
    // With scripts 1 and 2, a selection of only 1 becomes both, and a selection of both becomes
    // empty. With no scripts the test holds for the empty set, so the selection is cleared.
    const bool everySelected = std::all_of(all.begin(), all.end(), [&](const QString &id) { return _selection.contains(id); });
    setSelection(everySelected ? QSet<QString>{} : all);
}

void ScriptsPageState::clearSelection() { setSelection({}); }

void ScriptsPageState::deleteSelected() {
    if (!_container)
        return;
    // The ids are copied out first, since clearing the selection below empties the set they come
    // from. A text that is not an id is skipped.
    QList<qint64> ids;
    for (const QString &text : std::as_const(_selection))
        if (const std::optional<qint64> id = idFromQml(text))
            ids.append(*id);
    _container->notifier(scriptsProvider).delAll(ids);
    setSelection({});
    QStringList paths;
    // The paths are worked out now and captured by value, so the later deletion does not need this
    // page to exist.
    for (qint64 id : std::as_const(ids))
        paths.append(appPath().getScriptPath(id));
    // The files go after the list has changed; nothing waits for them.
    QTimer::singleShot(0, [paths] {
        for (const QString &path : paths) {
            // Each file has its own try, so one failure does not keep the rest from being deleted,
            // and no exception escapes into the event loop.
            try {
                FileExt::safeDelete(path);
            } catch (...) {
                globalState().reportFailure(std::current_exception(), AppLocalizations::instance().delete_(), true);
            }
        }
    });
}

// Reads the cell itself rather than the row model. A list that is loading or has failed counts as
// empty, so no script is found in it.
QList<Script> ScriptsPageState::currentScripts() const {
    if (!_container)
        return {};
    const QList<Script> *list = _container->read(scriptsProvider).valueOrNull();
    return list ? *list : QList<Script>{};
}

// No value means the id does not parse or is not in the current list; the editor methods and
// store() then treat the script as new.
std::optional<Script> ScriptsPageState::scriptOf(const QString &id) const {
    const std::optional<qint64> value = idFromQml(id);
    if (!value)
        return std::nullopt;
    return ScriptsExt::get(currentScripts(), *value);
}

QString ScriptsPageState::editorTitle(const QString &id) const {
    const std::optional<Script> script = scriptOf(id);
    return script ? script->label : QString();
}

QVariant ScriptsPageState::editorContent(const QString &id) const {
    const std::optional<Script> script = scriptOf(id);
    try {
        // Absent content falls back to the template, while an exception returns an invalid
        // QVariant, so a failed read never looks like a fresh script.
        return (script ? ScriptExt::content(*script) : std::nullopt).value_or(scriptTemplate);
    } catch (...) {
        globalState().reportFailure(std::current_exception(), AppLocalizations::instance().edit(), true);
        return QVariant();
    }
}

QString ScriptsPageState::nameError(const QString &text, const QString &openedId) const {
    const AppLocalizations &l10n = AppLocalizations::instance();
    if (text.isEmpty())
        return l10n.emptyTip(l10n.name());
    const std::optional<Script> opened = scriptOf(openedId);
    // A script may keep its own label: opened as "A", the text "A" passes although that name
    // exists, while "B" is refused if it is in the list.
    if ((!opened || opened->label != text) && _container && _container->notifier(scriptsProvider).isExits(text))
        return l10n.existsTip(l10n.name());
    return QString();
}

ScriptsPageState::StoreResult ScriptsPageState::store(const QString &openedId, const QString &label, const QString &content) {
    // An empty label or an unattached page also answers NameTaken, before anything is written.
    if (!_container || label.isEmpty())
        return NameTaken;
    const std::optional<Script> opened = scriptOf(openedId);
    Scripts &scripts = _container->notifier(scriptsProvider);
    // The name is tested again here, because the list may have changed since the prompt checked
    // it.
    if ((!opened || opened->label != label) && scripts.isExits(label))
        return NameTaken;
    // An opened script keeps its other fields, its id among them, so a rename updates the same
    // record.
    Script script = opened ? opened->copyWith([&](Script &s) { s.label = label; }) : Script::create(label);
    try {
        // The record returned by save is the one to store. If save throws, put is not reached and
        // the list stays as it was.
        script = ScriptExt::save(script, content);
    } catch (...) {
        globalState().reportFailure(std::current_exception(), AppLocalizations::instance().save(), true);
        return Failed;
    }
    scripts.put(script);
    return Stored;
}
