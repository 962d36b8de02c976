#pragma once

// Foreground-only polling: an invisible item that polls while it is in the tree, its window is
// shown and its page is the active one (Scope.pageActive). The first poll runs at once, the next
// one an interval after the previous poll finished, so polls never overlap. Every start and stop
// opens a new generation: a poll or a timer of an older generation ends without effect. Timers
// run on the application clock.
//
// QML: ActivePolling { interval: 1000; poll: isCurrent => model.refresh() } where poll may return
// a promise (the next poll waits for it) and may ask isCurrent() before applying its result.
// C++ users set pollFunction instead.

#include "common/clock.h"

#include <QJSValue>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QWindow>

#include <functional>

#include <qcoro/qcorotask.h>

class ActivePolling : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(QJSValue poll READ poll WRITE setPoll NOTIFY pollChanged)
    Q_PROPERTY(bool polling READ polling NOTIFY pollingChanged)
    Q_PROPERTY(bool canPoll READ canPoll NOTIFY pollingChanged)
    // The timer of the next poll is armed.
    Q_PROPERTY(bool scheduled READ scheduled NOTIFY pollingChanged)
    // The name used in the log line of a failed poll.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)

public:
    using PollFunction = std::function<QCoro::Task<void>(std::function<bool()> isCurrent)>;

    explicit ActivePolling(QQuickItem *parent = nullptr);
    ~ActivePolling() override;

    int interval() const { return _interval; }
    void setInterval(int ms);
    QJSValue poll() const { return _poll; }
    void setPoll(const QJSValue &poll);
    void setPollFunction(PollFunction poll) { _pollFunction = std::move(poll); }
    QString name() const { return _name; }
    void setName(const QString &name);

    bool polling() const { return _polling; }
    bool scheduled() const { return _timer.active(); }
    bool canPoll() const { return _mounted && _appResumed && _pageActive; }
    quint64 generation() const { return _generation; }

    Q_INVOKABLE void startPolling();
    Q_INVOKABLE void stopPolling();

Q_SIGNALS:
    void intervalChanged();
    void pollChanged();
    void pollingChanged();
    void nameChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void syncPolling();
    bool isCurrentPoll(quint64 generation) const;
    QCoro::Task<void> runPoll(quint64 generation);
    QCoro::Task<void> callPoll(quint64 generation);
    void schedulePoll(quint64 generation);
    void readAppResumed();
    void readPageActive();
    void watchWindow(QQuickWindow *window);

    int _interval = 1000;
    QJSValue _poll;
    PollFunction _pollFunction;
    QString _name = QStringLiteral("ActivePolling");
    bool _mounted = false;
    bool _appResumed = true;
    bool _pageActive = true;
    bool _polling = false;
    quint64 _generation = 0;
    TimerHandle _timer;
    QPointer<QQuickWindow> _window;
    QList<QMetaObject::Connection> _windowConnections;
    QMetaObject::Connection _scopeConnection;
};
