/*
 * Forwards each call made through the CoreHandler interface to the CoreController given at
 * construction. No method here is a coroutine: each returns the very task or future the controller
 * made, so the controller is called at once and awaiting the result waits on the controller's own
 * work. Arguments taken by value are moved on, so a method's parameters hold nothing useful after
 * the call.
 */
#include "providers/core_controller_handler.h"

#include "core/core_controller.h"

QCoro::Task<bool> CoreControllerHandler::isInit() {
    return _controller.isInit();
}
QCoro::Task<bool> CoreControllerHandler::startListener() {
    return _controller.startListener();
}
QCoro::Task<bool> CoreControllerHandler::stopListener() {
    return _controller.stopListener();
}
QCoro::Task<Json> CoreControllerHandler::getConfig(qint64 profileId) {
    return _controller.getConfig(profileId);
}
QCoro::Task<QList<ExternalProvider>> CoreControllerHandler::getExternalProviders() {
    return _controller.getExternalProviders();
}
SharedFuture<CoreLifecycleResult> CoreControllerHandler::start() {
    return _controller.start();
}
SharedFuture<CoreLifecycleResult> CoreControllerHandler::restart() {
    return _controller.restart();
}
QCoro::Task<bool> CoreControllerHandler::init(int version) {
    return _controller.init(version);
}
QCoro::Task<QString> CoreControllerHandler::validateConfig(QString path) {
    return _controller.validateConfig(std::move(path));
}
// Moving alongside hands over the callable together with whatever it captured; it isn't invoked
// here, so when it runs is up to the controller.
QCoro::Task<QString> CoreControllerHandler::setupConfig(SetupParams params, std::function<QCoro::Task<>()> alongside) {
    return _controller.setupConfig(std::move(params), std::move(alongside));
}
QCoro::Task<QString> CoreControllerHandler::updateConfig(UpdateParams params) {
    return _controller.updateConfig(std::move(params));
}
QCoro::Task<std::optional<ExternalProvider>> CoreControllerHandler::getExternalProvider(QString name) {
    return _controller.getExternalProvider(std::move(name));
}
void CoreControllerHandler::resetTraffic() {
    _controller.resetTraffic();
}
void CoreControllerHandler::startLog() {
    _controller.startLog();
}
void CoreControllerHandler::stopLog() {
    _controller.stopLog();
}
