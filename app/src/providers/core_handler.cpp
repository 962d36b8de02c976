#include "providers/core_handler.h"

namespace {
CoreHandler *installedHandler = nullptr;

[[noreturn]] void unsupported(const char *operation) {
    throw StateError(QStringLiteral("the core controller does not support %1").arg(QLatin1String(operation)));
}
} // namespace

SharedFuture<CoreLifecycleResult> CoreHandler::start() {
    unsupported("start");
}
SharedFuture<CoreLifecycleResult> CoreHandler::restart() {
    unsupported("restart");
}
QCoro::Task<bool> CoreHandler::init(int) {
    unsupported("init");
}
QCoro::Task<QString> CoreHandler::validateConfig(QString) {
    unsupported("validateConfig");
}
QCoro::Task<QString> CoreHandler::setupConfig(SetupParams, std::function<QCoro::Task<>()>) {
    unsupported("setupConfig");
}
QCoro::Task<QString> CoreHandler::updateConfig(UpdateParams) {
    unsupported("updateConfig");
}
QCoro::Task<std::optional<ExternalProvider>> CoreHandler::getExternalProvider(QString) {
    unsupported("getExternalProvider");
}
void CoreHandler::resetTraffic() {
    unsupported("resetTraffic");
}
void CoreHandler::startLog() {
    unsupported("startLog");
}
void CoreHandler::stopLog() {
    unsupported("stopLog");
}

void setCoreHandler(CoreHandler *handler) {
    installedHandler = handler;
}

const Cell<CoreHandler *> coreHandlerProvider =
    derivedCell<CoreHandler *>("coreHandlerProvider", Lifetime::keepAlive, [](Ref &) {
        if (!installedHandler)
            throw StateError(QStringLiteral("no core controller is installed"));
        return installedHandler;
    });
