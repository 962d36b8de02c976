#pragma once

// The status-message overlay's state: which transient messages are shown (at most 4, 2 in the
// mobile view), which wait (at most 8), how identical messages merge, how long each stays and that
// timers pause while a card is dragged. Timers run on the application clock.

#include "common/clock.h"
#include "enum/enum.h"

#include <QAbstractListModel>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>

// A button on a message card: its label and what it does.
struct MessageAction {
    QString label;
    std::function<void()> callback;
};

// One raised message.
struct CommonMessage {
    QString id;
    QString text;
    MessageLevel level = MessageLevel::info;
    std::chrono::milliseconds duration{3000};
    std::optional<MessageAction> actionState;
};

// The shown cards as rows that keep their identity: a card is inserted once, changed in place
// (merged, leaving) and removed once, so its delegate lives from its entry to the end of its exit.
// Roles: messageId, text, level (int), shown, swiped, actionLabel.
class StatusEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, LevelRole, ShownRole, SwipedRole, ActionLabelRole };
    struct Row {
        QString id;
        QString text;
        int level = 0;
        bool shown = true;
        bool swiped = false;
        QString actionLabel;
        friend bool operator==(const Row &, const Row &) = default;
    };
    using QAbstractListModel::QAbstractListModel;
    // Brings the rows to the new list, whose surviving rows keep their order.
    void sync(const QList<Row> &rows);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Row> _rows;
};

class StatusManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Newest first; each entry: id, text, level (int), visible, swiped, actionLabel.
    Q_PROPERTY(QVariantList entries READ entriesVariant NOTIFY entriesChanged)
    // The same entries as a model whose rows keep their identity (the overlay's cards).
    Q_PROPERTY(QAbstractItemModel *model READ model CONSTANT)
    // The mobile view shows fewer cards; read each time the queue is processed.
    Q_PROPERTY(bool mobile MEMBER _mobile NOTIFY mobileChanged)

public:
    struct Entry {
        CommonMessage message;
        bool visible = true;
        bool swiped = false;
    };

    explicit StatusManager(QObject *parent = nullptr);
    ~StatusManager() override;

    // The process-wide overlay of the root view, or none before it exists.
    static StatusManager *current();

    void message(const QString &text, MessageLevel level = MessageLevel::info,
                 std::optional<MessageAction> action = std::nullopt);
    Q_INVOKABLE void message(const QString &text, int level) { message(text, static_cast<MessageLevel>(level)); }

    Q_INVOKABLE void hideMessage(const QString &id, bool swiped = false);
    Q_INVOKABLE void cancelMessage(const QString &id, bool swiped = false);
    Q_INVOKABLE void setDragging(const QString &id, bool dragging);
    // A card's exit animation has ended.
    Q_INVOKABLE void removeMessage(const QString &id);
    // The action button of a card: dismisses the card, then runs the action.
    Q_INVOKABLE void runAction(const QString &id);

    const QList<Entry> &entries() const { return _entries; }
    QAbstractItemModel *model() { return &_model; }
    QList<Entry> visibleEntries() const;
    const std::deque<CommonMessage> &queue() const { return _queue; }
    std::size_t timerCount() const { return _timers.size(); }
    int maxVisible() const { return _mobile ? 2 : 4; }

    static std::chrono::milliseconds durationOf(MessageLevel level, bool hasAction);

Q_SIGNALS:
    void entriesChanged();
    void mobileChanged();

private:
    static bool isSame(const CommonMessage &a, const CommonMessage &b) { return a.text == b.text && a.level == b.level; }
    bool merge(const CommonMessage &message);
    void trimBuffer();
    void processQueue();
    void startTimer(const CommonMessage &message);
    void resumeTimers();
    void replace(QList<Entry> entries);
    QVariantList entriesVariant() const;

    QList<Entry> _entries;
    StatusEntryModel _model;
    std::deque<CommonMessage> _queue;
    std::map<QString, TimerHandle> _timers;
    std::optional<QString> _dragging;
    bool _mobile = false;
    bool _replacing = false;
};
