/*
 * Feeds two list pages. The request history is configured from a role table, a matcher and a date
 * function; the connection list is fetched from the core, sorted, stored whole and then filtered
 * by keywords and query into the rows QML shows, so a changed filter needs no new fetch. Closing
 * connections ends in the same fetch. Coroutines here touch the controller after a co_await only
 * through a QPointer, because it may have been destroyed meanwhile.
 */
#include "ui/views/connections/list_page_controllers.h"

#include "common/common_print.h"
#include "common/date_time_ext.h"
#include "core/core_method.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/core_handler.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "ui/views/connections/tracker_info_view.h"

#include <algorithm>

namespace {

constexpr int requestsPausedLimit = 4000;

std::unique_ptr<ListPageSource> requestSource() {
    using Roles = std::vector<StampedListModel<TrackerInfo>::Role>;
    // The role names equal the keys of TrackerInfoView::rowToQml, so rows of both lists offer QML
    // the same fields.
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

// Arguments by value: the poll outlives the function object that started it.
QCoro::Task<> pollOnce(QPointer<ConnectionListController> self, std::function<bool()> isCurrent) {
    if (self)
        co_await self->refresh(std::move(isCurrent));
}

} // namespace

TrackerInfoListController::TrackerInfoListController(QObject *parent)
    : ListPageController(requestSource(), FunctionTag::requests, parent) {}

// ---------------------------------------------------------------------------------------------

ConnectionListController::ConnectionListController(QObject *parent) : QObject(parent) {}

Container *ConnectionListController::container() const { return _container ? _container : stateContainerOf(this); }

void ConnectionListController::search(const QString &query) {
    if (query == _query)
        return;
    _query = query;
    // Rebuilding comes before the signal, so whoever reacts to queryChanged already finds rows
    // that fit the new query.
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

// Fills _shown and _items in one pass over the sorted _infos, so an index means the same
// connection in both. itemsChanged is emitted even if the rows come out equal.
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
    // Taken before the await, since `this` may dangle once the coroutine resumes.
    QPointer<ConnectionListController> self(this);
    QList<TrackerInfo> infos;
    try {
        CoreHandler *core = c->read(coreHandlerProvider);
        infos = co_await core->getConnections();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A failed read is logged and leaves the previous list on show.
        commonPrint().log(QStringLiteral("updateConnections error: ") + compactError(error), coreFailureLogLevel(error));
        co_return;
    }
    // An empty isCurrent, which closeOne and closeAll use by default, accepts the result. A poll
    // that is no longer current drops its late answer.
    if (!self || (isCurrent && !isCurrent()))
        co_return;
    self->setTrackerInfos(std::move(infos));
}

// The id is held by value because the caller's reference need not outlive the first suspension. An
// exception from the core passes to the awaiting caller and skips the refresh.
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
    // The old polling must lose its function, or it would go on refreshing this controller beside
    // the new one. Passing null just detaches.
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
