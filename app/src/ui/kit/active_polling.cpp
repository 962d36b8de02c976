#include "ui/kit/active_polling.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/shared_future.h"
#include "ui/kit/scope.h"

#include <QGuiApplication>
#include <QQuickWindow>


namespace {
// What a QML poll hands back: its outcome completes once when the poll's promise resolves or rejects
// (at once for a poll that returns no promise).
class PollTicket : public QObject {
    Q_OBJECT
public:
    explicit PollTicket(std::function<bool()> current) : _current(std::move(current)) {}
    // A promise dropped unsettled (collected with its ticket, or the engine gone) ends the poll
    // without an error, and a settled one whose answer is still queued ends it with that answer:
    // at once, as no event loop may run after the engine is gone, so the poll never stays suspended.
    ~PollTicket() override { _outcome.complete(_error); }
    Q_INVOKABLE bool isCurrent() const { return _current(); }
    Q_INVOKABLE void resolve() { settle(QString()); }
    Q_INVOKABLE void reject(const QJSValue &error) { settle(error.toString().isEmpty() ? QStringLiteral("error") : error.toString()); }
    // The poll's error ("" for none) arrives through the event loop, never from inside the script
    // call that settled it.
    void settle(const QString &error) {
        if (std::exchange(_settled, true))
            return;
        _error = error;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [outcome = _outcome, error]() mutable { outcome.complete(error); },
            Qt::QueuedConnection);
    }
    SharedFuture<QString> outcome() const { return _outcome; }

private:
    std::function<bool()> _current;
    bool _settled = false;
    QString _error;
    SharedFuture<QString> _outcome;
};
} // namespace

ActivePolling::ActivePolling(QQuickItem *parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, false);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { readAppResumed(); });
}

ActivePolling::~ActivePolling() {
    _mounted = false;
    _appResumed = false;
    stopPolling();
}

void ActivePolling::setInterval(int ms) {
    if (_interval == ms)
        return;
    _interval = ms;
    Q_EMIT intervalChanged();
}

void ActivePolling::setPoll(const QJSValue &poll) {
    _poll = poll;
    Q_EMIT pollChanged();
}

void ActivePolling::setName(const QString &name) {
    if (_name == name)
        return;
    _name = name;
    Q_EMIT nameChanged();
}

void ActivePolling::componentComplete() {
    QQuickItem::componentComplete();
    Scope *scope = Scope::of(this);
    _scopeConnection = connect(scope, &Scope::changed, this, [this] { readPageActive(); });
    _pageActive = scope->pageActive();
    watchWindow(window());
    // Decide after the first frame's worth of events, when the tree around the item is complete.
    QMetaObject::invokeMethod(this, [this] {
        _mounted = true;
        _appResumed = false;
        readAppResumed();
        syncPolling();
    }, Qt::QueuedConnection);
}

void ActivePolling::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watchWindow(value.window);
}

void ActivePolling::watchWindow(QQuickWindow *window) {
    if (_window == window && !_windowConnections.isEmpty())
        return;
    for (const auto &c : std::as_const(_windowConnections))
        disconnect(c);
    _windowConnections.clear();
    _window = window;
    if (window) {
        _windowConnections.append(connect(window, &QWindow::visibilityChanged, this, [this] { readAppResumed(); }));
        _windowConnections.append(connect(window, &QWindow::visibleChanged, this, [this] { readAppResumed(); }));
    }
    readAppResumed();
}

void ActivePolling::readAppResumed() {
    // The application counts as in the foreground while its window is shown (not minimised) and
    // the platform has not hidden or suspended it.
    const auto state = qGuiApp->applicationState();
    const bool appShown = state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
    const bool windowShown = _window && _window->isVisible() && _window->visibility() != QWindow::Minimized;
    const bool resumed = appShown && windowShown;
    if (resumed == _appResumed)
        return;
    _appResumed = resumed;
    syncPolling();
}

void ActivePolling::readPageActive() {
    const bool active = Scope::of(this)->pageActive();
    if (active == _pageActive)
        return;
    _pageActive = active;
    syncPolling();
}

void ActivePolling::syncPolling() {
    if (canPoll())
        startPolling();
    else
        stopPolling();
}

void ActivePolling::startPolling() {
    if (!canPoll() || _polling)
        return;
    _polling = true;
    const quint64 g = ++_generation;
    Q_EMIT pollingChanged();
    detached(runPoll(g), _name + QStringLiteral(" poll"));
}

void ActivePolling::stopPolling() {
    const bool was = _polling;
    _polling = false;
    ++_generation;
    const bool armed = _timer.active();
    _timer.cancel();
    if (was || armed)
        Q_EMIT pollingChanged();
}

bool ActivePolling::isCurrentPoll(quint64 generation) const {
    return canPoll() && _polling && generation == _generation;
}

QCoro::Task<void> ActivePolling::runPoll(quint64 generation) {
    QPointer<ActivePolling> self(this);
    try {
        co_await callPoll(generation);
    } catch (const std::exception &e) {
        if (self)
            commonPrint().log(_name + QStringLiteral(" poll error: ") + QString::fromUtf8(e.what()), LogLevel::warning);
    }
    if (self && self->isCurrentPoll(generation))
        self->schedulePoll(generation);
}

QCoro::Task<void> ActivePolling::callPoll(quint64 generation) {
    QPointer<ActivePolling> self(this);
    auto current = [self, generation] { return self && self->isCurrentPoll(generation); };
    if (_pollFunction) {
        co_await _pollFunction(current);
        co_return;
    }
    if (!_poll.isCallable())
        co_return;
    QJSEngine *engine = qjsEngine(this);
    if (!engine)
        co_return;
    // The predicate may be kept and asked after the poll: the ticket lives as long as the script
    // holds it.
    QPointer<PollTicket> ticket = new PollTicket(current);
    QJSEngine::setObjectOwnership(ticket, QJSEngine::JavaScriptOwnership);
    const QJSValue wrapTicket = engine->newQObject(ticket.data());
    const QJSValue predicate = engine->evaluate(QStringLiteral("(function (t) { return function () { return t.isCurrent() } })"))
                                   .call({wrapTicket});
    const QJSValue result = _poll.call({predicate});
    QString error;
    if (result.isError()) {
        error = result.toString();
    } else if (result.isObject() && result.property(QStringLiteral("then")).isCallable()) {
        const QJSValue handlers = engine->evaluate(QStringLiteral(
            "(function (t, p) { p.then(function () { t.resolve() }, function (e) { t.reject(String(e)) }) })"));
        handlers.call({wrapTicket, result});
        if (ticket) {
            const SharedFuture<QString> outcome = ticket->outcome();
            error = co_await outcome;
        }
    }
    if (!error.isEmpty() && self)
        commonPrint().log(_name + QStringLiteral(" poll error: ") + error, LogLevel::warning);
}

void ActivePolling::schedulePoll(quint64 generation) {
    QPointer<ActivePolling> self(this);
    _timer = appClock().schedule(std::chrono::milliseconds(_interval), [self, generation] {
        if (!self)
            return;
        self->_timer.release();
        Q_EMIT self->pollingChanged();
        if (self->isCurrentPoll(generation))
            detached(self->runPoll(generation), self->_name + QStringLiteral(" poll"));
    });
    Q_EMIT pollingChanged();
}

#include "active_polling.moc"
