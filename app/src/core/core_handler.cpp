/*
 * Default bodies for operations a handler may leave out: each throws a StateError naming the
 * method. They stand here because the header declares the record types without defining them, and
 * the includes below complete them. The moment of failure differs: the two traffic calls are
 * coroutines and fail when awaited, while the others throw from the call itself.
 */
#include "core/core_handler.h"

#include "models/core_messages.h"
#include "models/runtime.h"

namespace {
// Being noreturn lets the non-void functions below end without a return statement.
[[noreturn]] void notOffered(const char *method) {
    throw StateError(QStringLiteral("the core handler does not offer %1").arg(QLatin1String(method)));
}
} // namespace

// As a coroutine it keeps the exception in the returned task, so the caller meets it at co_await.
QCoro::Task<Traffic> CoreHandler::getTraffic(bool onlyProxy) {
    Q_UNUSED(onlyProxy);
    co_return co_await core_handler_detail::unsupported<Traffic>("getTraffic");
}
QCoro::Task<Traffic> CoreHandler::getTotalTraffic(bool onlyProxy) {
    Q_UNUSED(onlyProxy);
    co_return co_await core_handler_detail::unsupported<Traffic>("getTotalTraffic");
}
// With no co_await or co_return in its body this is an ordinary function: it throws before a task
// exists. A try block must therefore enclose the call, not just a later co_await of the task.
QCoro::Task<QList<Group>> CoreHandler::getProxiesGroups(ProxiesSortType, DelayMap, OrderedMap<QString, QString>, QString) {
    notOffered("getProxiesGroups");
}
QCoro::Task<QString> CoreHandler::changeProxy(ChangeProxyParams) {
    notOffered("changeProxy");
}
QCoro::Task<QList<TrackerInfo>> CoreHandler::getConnections() {
    notOffered("getConnections");
}
QCoro::Task<> CoreHandler::closeConnection(QString) {
    notOffered("closeConnection");
}
QCoro::Task<> CoreHandler::closeConnections() {
    notOffered("closeConnections");
}
QCoro::Task<> CoreHandler::resetConnections() {
    notOffered("resetConnections");
}
QCoro::Task<std::optional<Delay>> CoreHandler::getDelay(QString, QString) {
    notOffered("getDelay");
}
QCoro::Task<QString> CoreHandler::updateExternalProvider(QString) {
    notOffered("updateExternalProvider");
}
QCoro::Task<std::optional<ExternalProvider>> CoreHandler::getExternalProvider(QString) {
    notOffered("getExternalProvider");
}
QCoro::Task<QString> CoreHandler::sideLoadExternalProvider(QString, QString) {
    notOffered("sideLoadExternalProvider");
}

// The caller gets an exception here, not a future that holds a failure.
SharedFuture<CoreLifecycleResult> CoreHandler::start() {
    notOffered("start");
}
SharedFuture<CoreLifecycleResult> CoreHandler::restart() {
    notOffered("restart");
}
QCoro::Task<bool> CoreHandler::init(int) {
    notOffered("init");
}
QCoro::Task<QString> CoreHandler::validateConfig(QString) {
    notOffered("validateConfig");
}
QCoro::Task<QString> CoreHandler::validateConfigWithData(QString) {
    notOffered("validateConfigWithData");
}
QCoro::Task<QString> CoreHandler::clearEffect(qint64) {
    notOffered("clearEffect");
}
// The throw comes before the alongside operation is started, so that operation does not run.
QCoro::Task<QString> CoreHandler::setupConfig(SetupParams, std::function<QCoro::Task<>()>) {
    notOffered("setupConfig");
}
QCoro::Task<QString> CoreHandler::updateConfig(UpdateParams) {
    notOffered("updateConfig");
}
void CoreHandler::resetTraffic() {
    notOffered("resetTraffic");
}
void CoreHandler::startLog() {
    notOffered("startLog");
}
void CoreHandler::stopLog() {
    notOffered("stopLog");
}
