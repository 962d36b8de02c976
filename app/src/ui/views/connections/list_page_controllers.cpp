#include "ui/views/connections/list_page_controllers.h"

#include "common/common_print.h"
#include "common/date_time_ext.h"
#include "common/throttler.h"
#include "core/core_method.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/core_handler.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "ui/views/connections/tracker_info_view.h"

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr auto updateWindow = 300ms;
constexpr int requestsPausedLimit = 4000;
constexpr int logsPausedLimit = 10000;

template <typename T, typename H>
class ListPageSourceOf : public ListPageSource {
public:
    using Roles = std::vector<typename StampedListModel<T>::Role>;
    using Matches = std::function<bool(const T &, const QList<QString> &, const QString &)>;
    using Label = std::function<QString(const T &)>;

    ListPageSourceOf(const H &handle, int pausedLimit, Roles roles, Matches matches, Label label)
        : _handle(handle), _list(pausedLimit), _model(std::move(roles)), _matches(std::move(matches)),
          _label(std::move(label)) {}

    CountedListModel *model() override { return &_model; }
    void listen(Container &container, std::function<void()> changed) override {
        _subscription = container.listen(_handle, [changed = std::move(changed)](const auto *, const auto &) { changed(); });
    }
    void close() override { _subscription.close(); }
    void set(Container &container) override {
        _list.set(container.read(_handle));
        _model.apply(_list.shown(), false);
    }
    void pause() override { _list.pause(); }
    void resume(Container &container) override {
        _list.resume(container.read(_handle));
        _model.apply(_list.shown(), false);
    }
    void setFilter(const QStringList &keywords, const QString &query) override {
        if (keywords.isEmpty() && query.isEmpty()) {
            _list.setFilter({});
        } else {
            const QString lower = query.toLower();
            _list.setFilter([this, keywords = QList<QString>(keywords), lower](const T &value) {
                return _matches(value, keywords, lower);
            });
        }
        _model.apply(_list.shown(), true);
    }
    int entryCount() const override { return int(_list.entries().size()); }
    QString labelOf(int row) const override {
        const auto &rows = _model.rows();
        return row >= 0 && row < rows.size() ? _label(rows[row].value) : QString();
    }

private:
    H _handle;
    LiveList<T> _list;
    StampedListModel<T> _model;
    Matches _matches;
    Label _label;
    CellSubscription<FixedList<T>> _subscription;
};

std::unique_ptr<ListPageSource> requestSource() {
    using Roles = std::vector<StampedListModel<TrackerInfo>::Role>;
    Roles roles{
        {"key", [](const TrackerInfo &i) { return QVariant(i.id); }},
        {"title", [](const TrackerInfo &i) { return QVariant(TrackerInfoExt::desc(i)); }},
        {"meta", [](const TrackerInfo &i) { return QVariant(TrackerInfoView::metaText(i, AppLocalizations::instance())); }},
        {"chains", [](const TrackerInfo &i) { return QVariant(QStringList(i.chains)); }},
        {"record", [](const TrackerInfo &i) { return QVariant::fromValue(i); }},
    };
    return std::make_unique<ListPageSourceOf<TrackerInfo, std::decay_t<decltype(requestsProvider)>>>(
        requestsProvider, requestsPausedLimit, std::move(roles), &TrackerInfosStateExt::matches,
        [](const TrackerInfo &i) { return DateTimeExtension::showFull(i.start); });
}

std::unique_ptr<ListPageSource> logSource() {
    using Roles = std::vector<StampedListModel<Log>::Role>;
    Roles roles{
        {"payload", [](const Log &l) { return QVariant(l.payload); }},
        {"level", [](const Log &l) { return QVariant(enumName(l.logLevel)); }},
        {"dateTime", [](const Log &l) { return QVariant(l.dateTime); }},
    };
    return std::make_unique<ListPageSourceOf<Log, std::decay_t<decltype(logsProvider)>>>(
        logsProvider, logsPausedLimit, std::move(roles), &LogsStateExt::matches, [](const Log &l) { return l.dateTime; });
}

// Arguments by value: the poll outlives the function object that started it.
QCoro::Task<> pollOnce(QPointer<ConnectionListController> self, std::function<bool()> isCurrent) {
    if (self)
        co_await self->refresh(std::move(isCurrent));
}

} // namespace

// ---------------------------------------------------------------------------------------------

ListPageController::ListPageController(std::unique_ptr<ListPageSource> source, FunctionTag tag, QObject *parent)
    : QObject(parent), _source(std::move(source)), _tag(tag),
      _throttle([](const FunctionTag &t) { return enumText(t); }) {
    connect(_source->model(), &CountedListModel::countChanged, this, &ListPageController::countChanged);
}

ListPageController::~ListPageController() { _source->close(); }

void ListPageController::componentComplete() {
    if (!_container)
        if (Container *container = stateContainerOf(this))
            attach(*container);
}

void ListPageController::attach(Container &container) {
    _source->close();
    _container = &container;
    _source->set(container);
    _source->listen(container, [this] { sourceChanged(); });
}

void ListPageController::sourceChanged() {
    if (!_active) {
        _stale = true;
        return;
    }
    _throttle.call(_tag, [self = QPointer<ListPageController>(this)] {
        if (self)
            self->catchUp();
    }, ThrottleOptions{.duration = updateWindow});
}

void ListPageController::catchUp() {
    if (!_container || !_active)
        return;
    _stale = false;
    _source->set(*_container);
}

void ListPageController::setActive(bool active) {
    if (active == _active)
        return;
    _active = active;
    if (_active && _stale)
        catchUp();
    Q_EMIT activeChanged();
}

void ListPageController::search(const QString &query) {
    if (query == _query)
        return;
    _query = query;
    _source->setFilter(_keywords, _query);
    Q_EMIT queryChanged();
}

void ListPageController::updateKeywords(const QStringList &keywords) {
    if (keywords == _keywords)
        return;
    _keywords = keywords;
    _source->setFilter(_keywords, _query);
    Q_EMIT keywordsChanged();
}

void ListPageController::setAutoScrollToEnd() {
    if (!_autoScrollToEnd)
        return;
    _autoScrollToEnd = false;
    _source->pause();
    Q_EMIT autoScrollToEndChanged();
}

void ListPageController::resumeAutoScrollToEnd() {
    if (_container) {
        _stale = false;
        _source->resume(*_container);
    }
    if (!std::exchange(_autoScrollToEnd, true))
        Q_EMIT autoScrollToEndChanged();
}

QString ListPageController::labelAt(double progress) const {
    const int rows = count();
    if (rows == 0 || !std::isfinite(progress))
        return {};
    const double at = std::round(std::clamp(progress, 0.0, 1.0) * (rows - 1)); // halves away from zero
    return _source->labelOf(int(at));
}

TrackerInfoListController::TrackerInfoListController(QObject *parent)
    : ListPageController(requestSource(), FunctionTag::requests, parent) {}

LogListController::LogListController(QObject *parent) : ListPageController(logSource(), FunctionTag::logs, parent) {}

QCoro::QmlTask LogListController::exportLogs() { return toQmlTask(exportLogsTask(), QStringLiteral("exportLogs"), this); }

QCoro::Task<bool> LogListController::exportLogsTask() {
    Container *c = container();
    if (!c)
        co_return false;
    QPointer<LogListController> self(this);
    const AppLocalizations &texts = AppLocalizations::instance();
    // Named locals: temporaries with destructors inside a co_await expression are not safe here.
    SafeRunOptions options;
    options.title = texts.exportLogs();
    options.silence = false;
    auto action = [c] { return c->notifier(logsProvider).exportLogs(); };
    const std::optional<bool> saved = co_await globalState().safeRun(std::move(action), std::move(options));
    if (!saved || !*saved)
        co_return false;
    if (self) {
        Dialogs::MessageOptions message;
        message.title = texts.tip();
        const QString text = texts.exportSuccess();
        co_await globalState().dialogs().showMessage(text, std::move(message));
    }
    co_return true;
}

// ---------------------------------------------------------------------------------------------

ConnectionListController::ConnectionListController(QObject *parent) : QObject(parent) {}

Container *ConnectionListController::container() const { return _container ? _container : stateContainerOf(this); }

void ConnectionListController::search(const QString &query) {
    if (query == _query)
        return;
    _query = query;
    rebuild();
    Q_EMIT queryChanged();
}

void ConnectionListController::updateKeywords(const QStringList &keywords) {
    if (keywords == _keywords)
        return;
    _keywords = keywords;
    rebuild();
    Q_EMIT keywordsChanged();
}

void ConnectionListController::setTrackerInfos(QList<TrackerInfo> infos) {
    std::sort(infos.begin(), infos.end(), &TrackerInfoView::connectionBefore);
    _infos = std::move(infos);
    rebuild();
}

void ConnectionListController::rebuild() {
    const QString lower = _query.toLower();
    _shown.clear();
    _items.clear();
    const AppLocalizations &texts = AppLocalizations::instance();
    for (const TrackerInfo &info : std::as_const(_infos)) {
        if (!TrackerInfosStateExt::matches(info, _keywords, lower))
            continue;
        _shown.append(info);
        _items.append(TrackerInfoView::rowToQml(info, texts));
    }
    Q_EMIT itemsChanged();
}

QCoro::Task<> ConnectionListController::refresh(std::function<bool()> isCurrent) {
    Container *c = container();
    if (!c)
        co_return;
    QPointer<ConnectionListController> self(this);
    QList<TrackerInfo> infos;
    try {
        CoreHandler *core = c->read(coreHandlerProvider);
        infos = co_await core->getConnections();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        commonPrint().log(QStringLiteral("updateConnections error: ") + compactError(error), coreFailureLogLevel(error));
        co_return;
    }
    if (!self || (isCurrent && !isCurrent()))
        co_return;
    self->setTrackerInfos(std::move(infos));
}

QCoro::Task<> ConnectionListController::closeOne(QString id) {
    Container *c = container();
    if (!c)
        co_return;
    QPointer<ConnectionListController> self(this);
    co_await c->read(coreHandlerProvider)->closeConnection(std::move(id));
    if (self)
        co_await self->refresh();
}

QCoro::Task<> ConnectionListController::closeAll() {
    Container *c = container();
    if (!c)
        co_return;
    QPointer<ConnectionListController> self(this);
    co_await c->read(coreHandlerProvider)->closeConnections();
    if (self)
        co_await self->refresh();
}

void ConnectionListController::setPolling(ActivePolling *polling) {
    if (polling == _polling)
        return;
    if (_polling)
        _polling->setPollFunction({});
    _polling = polling;
    if (_polling)
        _polling->setPollFunction([self = QPointer<ConnectionListController>(this)](std::function<bool()> isCurrent) {
            return pollOnce(self, std::move(isCurrent));
        });
    Q_EMIT pollingChanged();
}

QCoro::QmlTask ConnectionListController::closeConnection(const QString &id) {
    return toQmlTask(closeOne(id), QStringLiteral("closeConnection"), this);
}

QCoro::QmlTask ConnectionListController::closeConnections() {
    return toQmlTask(closeAll(), QStringLiteral("closeConnections"), this);
}
