/*
 * Takes raised messages through a waiting queue onto a short stack of cards, and off again by
 * timer, swipe or action. A new message first tries to merge with an identical one, then joins the
 * queue, which is trimmed and drained into free places. Leaving takes two steps: hiding a card
 * frees its place at once, while its entry stays until the view reports that the exit has ended.
 * Changes to the entries go through replace, which keeps the row model in step and signals the
 * views. A drag halts both the timers and the queue, so ending it must restart both.
 */
#include "ui/kit/status_manager.h"

#include "common/common_print.h"
#include "common/snowflake.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QSet>
#include <QVariantMap>

using namespace std::chrono_literals;

namespace {
constexpr std::size_t kMaxWaiting = 8;
// Holds the manager constructed last and turns null by itself when that one is destroyed.
QPointer<StatusManager> currentManager;
} // namespace

// Removes vanished rows first, then walks the new list and inserts whatever does not match at its
// position. From [B, A] to [C, B], A is removed, C is inserted at 0 and B already matches at 1.
// This relies on surviving rows keeping their order; a reordered list would insert a row a second
// time.
void StatusEntryModel::sync(const QList<Row> &rows) {
    QSet<QString> ids;
    for (const Row &r : rows)
        ids.insert(r.id);
    // Runs backwards so that a removal does not shift the rows still to be checked.
    for (int i = int(_rows.size()) - 1; i >= 0; --i)
        if (!ids.contains(_rows[i].id)) {
            beginRemoveRows({}, i, i);
            _rows.removeAt(i);
            endRemoveRows();
        }
    for (int i = 0; i < int(rows.size()); ++i) {
        if (i < _rows.size() && _rows[i].id == rows[i].id) {
            if (!(_rows[i] == rows[i])) {
                _rows[i] = rows[i];
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        beginInsertRows({}, i, i);
        _rows.insert(i, rows[i]);
        endInsertRows();
    }
}

int StatusEntryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant StatusEntryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &r = _rows[index.row()];
    switch (role) {
    case IdRole:
        return r.id;
    case TextRole:
        return r.text;
    case LevelRole:
        return r.level;
    case ShownRole:
        return r.shown;
    case SwipedRole:
        return r.swiped;
    case ActionLabelRole:
        return r.actionLabel;
    default:
        return {};
    }
}

QHash<int, QByteArray> StatusEntryModel::roleNames() const {
    return {{IdRole, "messageId"}, {TextRole, "text"}, {LevelRole, "level"},
            {ShownRole, "shown"}, {SwipedRole, "swiped"}, {ActionLabelRole, "actionLabel"}};
}

StatusManager::StatusManager(QObject *parent) : QObject(parent) { currentManager = this; }

StatusManager::~StatusManager() {
    _timers.clear();
    _queue.clear();
}

StatusManager *StatusManager::current() { return currentManager.data(); }

// An action raises the time to at least 6 s so that it can be reached: a warning goes from 5 s to
// 6 s, an error stays at 6 s.
std::chrono::milliseconds StatusManager::durationOf(MessageLevel level, bool hasAction) {
    std::chrono::milliseconds d = 3s;
    if (level == MessageLevel::warning)
        d = 5s;
    else if (level == MessageLevel::error)
        d = 6s;
    return hasAction ? std::max(d, std::chrono::milliseconds(6s)) : d;
}

void StatusManager::message(const QString &text, MessageLevel level, std::optional<MessageAction> action) {
    if (text.isEmpty())
        return;
    CommonMessage m{uuidV4(), text, level, durationOf(level, action.has_value()), std::move(action)};
    commonPrint().log(QStringLiteral("message: ") + text);
    if (merge(m))
        return;
    _queue.push_back(std::move(m));
    trimBuffer();
    processQueue();
}

// A visible twin takes over the new duration and action but keeps its id, so its row survives and
// its timer starts afresh. A twin still waiting absorbs the new message unchanged, and the new
// action is dropped with it. A card already leaving does not count, so the text appears again as a
// new card.
bool StatusManager::merge(const CommonMessage &message) {
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const Entry &e = _entries[i];
        if (e.visible && isSame(e.message, message)) {
            QList<Entry> next = _entries;
            CommonMessage merged = message;
            merged.id = e.message.id;
            next[i].message = merged;
            replace(std::move(next));
            startTimer(merged);
            return true;
        }
    }
    return std::ranges::any_of(_queue, [&](const CommonMessage &q) { return isSame(q, message); });
}

// Drops the oldest message that is not an error, or the oldest error if nothing else waits. With
// eight errors waiting, a new info message is therefore the one dropped.
void StatusManager::trimBuffer() {
    while (_queue.size() > kMaxWaiting) {
        auto it = std::ranges::find_if(_queue, [](const CommonMessage &m) { return m.level != MessageLevel::error; });
        _queue.erase(it == _queue.end() ? _queue.begin() : it);
    }
}

QList<StatusManager::Entry> StatusManager::visibleEntries() const {
    QList<Entry> out;
    for (const Entry &e : _entries)
        if (e.visible)
            out.append(e);
    return out;
}

// Each pass takes one message off the queue or returns, so the loop ends. Free places are filled
// in order of arrival; once the stack is full, only errors may still enter, each by displacing
// another card.
void StatusManager::processQueue() {
    if (_dragging)
        return;
    while (!_queue.empty()) {
        if (visibleEntries().size() < maxVisible()) {
            CommonMessage m = std::move(_queue.front());
            _queue.pop_front();
            QList<Entry> next = _entries;
            next.prepend(Entry{m});
            replace(std::move(next));
            startTimer(m);
            continue;
        }
        auto error = std::ranges::find_if(_queue, [](const CommonMessage &m) { return m.level == MessageLevel::error; });
        if (error == _queue.end())
            return;
        std::optional<QString> oldest;
        // Entries run newest first, so the last match is the oldest card that is not an error. In
        // the mobile view, with a warning above an older info card, a waiting error pushes out the
        // info card.
        for (const Entry &e : _entries)
            if (e.visible && e.message.level != MessageLevel::error)
                oldest = e.message.id;
        if (!oldest)
            return;
        hideMessage(*oldest);
        CommonMessage m = std::move(*error);
        _queue.erase(error);
        QList<Entry> next = _entries;
        next.prepend(Entry{m});
        replace(std::move(next));
        startTimer(m);
    }
}

// During a drag no timer is started; resumeTimers supplies the missing ones afterwards.
void StatusManager::startTimer(const CommonMessage &message) {
    _timers.erase(message.id);
    if (_dragging)
        return;
    const QString id = message.id;
    _timers[id] = appClock().schedule(message.duration, [this, id] {
        if (auto it = _timers.find(id); it != _timers.end()) {
            it->second.release(); // this very timer: it has fired
            _timers.erase(it);
        }
        hideMessage(id);
        processQueue();
    });
}

// Only marks the card as leaving. A card already hidden keeps its swiped flag, and an unknown id
// changes no entry.
void StatusManager::hideMessage(const QString &id, bool swiped) {
    _timers.erase(id);
    for (qsizetype i = 0; i < _entries.size(); ++i)
        if (_entries[i].message.id == id && _entries[i].visible) {
            QList<Entry> next = _entries;
            next[i].visible = false;
            next[i].swiped = swiped;
            replace(std::move(next));
            return;
        }
}

void StatusManager::cancelMessage(const QString &id, bool swiped) {
    // A dismissed card can no longer end its own drag, and a drag left set would block the queue
    // and the timers.
    if (_dragging == id)
        _dragging.reset();
    std::erase_if(_queue, [&](const CommonMessage &m) { return m.id == id; });
    hideMessage(id, swiped);
    resumeTimers();
    processQueue();
}

// Timers resume with the full duration, not the remainder: a 3 s card grabbed after 2 s stays
// another 3 s once released. The end of a drag is ignored unless it names the card being dragged.
void StatusManager::setDragging(const QString &id, bool dragging) {
    if (dragging && _dragging != id) {
        _dragging = id;
        _timers.clear();
    } else if (!dragging && _dragging == id) {
        _dragging.reset();
        resumeTimers();
        processQueue();
    }
}

// Cards whose timer is still running are skipped, so their stay is not prolonged.
void StatusManager::resumeTimers() {
    for (const Entry &e : _entries)
        if (e.visible && !_timers.contains(e.message.id))
            startTimer(e.message);
}

void StatusManager::removeMessage(const QString &id) {
    // A card that ends its exit while the views hear of a change (an exit of no length) is removed
    // after that change, never while the views walk their rows.
    if (_replacing) {
        QMetaObject::invokeMethod(this, [this, id] { removeMessage(id); }, Qt::QueuedConnection);
        return;
    }
    QList<Entry> next = _entries;
    if (next.removeIf([&](const Entry &e) { return e.message.id == id; }) > 0)
        replace(std::move(next));
}

void StatusManager::runAction(const QString &id) {
    // The callback is copied out first, because dismissing the card replaces the entries, and it
    // runs last, when the manager has finished its own changes and may be called again.
    std::function<void()> callback;
    for (const Entry &e : _entries)
        if (e.message.id == id && e.message.actionState)
            callback = e.message.actionState->callback;
    cancelMessage(id);
    if (callback)
        callback();
}

void StatusManager::replace(QList<Entry> entries) {
    _entries = std::move(entries);
    QList<StatusEntryModel::Row> rows;
    rows.reserve(_entries.size());
    for (const Entry &e : std::as_const(_entries))
        rows.append({e.message.id, e.message.text, static_cast<int>(e.message.level), e.visible, e.swiped,
                     e.message.actionState ? e.message.actionState->label : QString()});
    // Set while the model and the signal reach the views, so that removeMessage defers itself. The
    // previous value is restored, so a nested replace does not clear the flag early.
    const QScopedValueRollback replacing(_replacing, true);
    _model.sync(rows);
    Q_EMIT entriesChanged();
}

QVariantList StatusManager::entriesVariant() const {
    QVariantList out;
    for (const Entry &e : _entries)
        out.append(QVariantMap{{QStringLiteral("id"), e.message.id},
                               {QStringLiteral("text"), e.message.text},
                               {QStringLiteral("level"), static_cast<int>(e.message.level)},
                               {QStringLiteral("visible"), e.visible},
                               {QStringLiteral("swiped"), e.swiped},
                               {QStringLiteral("actionLabel"),
                                e.message.actionState ? e.message.actionState->label : QString()}});
    return out;
}
