// The core calls of the geo, traffic and exit actions: passed on to the core controller when the
// handler is the controller's, else failed.

#include "core/core_controller.h"
#include "common/state_error.h"
#include "providers/core_controller_handler.h"
#include "providers/core_handler.h"

namespace {

CoreController &controllerOf(CoreHandler *handler, const char *operation) {
    if (auto *real = dynamic_cast<CoreControllerHandler *>(handler))
        return real->controller();
    throw StateError(QStringLiteral("the core handler does not support ") + QLatin1String(operation));
}

} // namespace

QCoro::Task<QString> CoreHandler::updateGeoData(QString name) {
    CoreController &controller = controllerOf(this, "updateGeoData");
    co_return co_await controller.updateGeoData(Json(name.toStdString()));
}

QCoro::Task<Traffic> CoreHandler::getTraffic(bool onlyProxy) {
    CoreController &controller = controllerOf(this, "getTraffic");
    co_return co_await controller.getTraffic(onlyProxy);
}

QCoro::Task<Traffic> CoreHandler::getTotalTraffic(bool onlyProxy) {
    CoreController &controller = controllerOf(this, "getTotalTraffic");
    co_return co_await controller.getTotalTraffic(onlyProxy);
}

QCoro::Task<> CoreHandler::close() {
    CoreController &controller = controllerOf(this, "close");
    SharedFuture<CoreLifecycleResult> closing = controller.close();
    co_await closing;
}
