/*
 * Declares the adapter through which code that knows only CoreHandler reaches a CoreController.
 */
#pragma once

#include "providers/core_handler.h"

// A forward declaration is enough because the class only stores and returns a reference.
class CoreController;

// The application state's view of the real core controller: every call is passed on unchanged.
class CoreControllerHandler final : public CoreHandler {
public:
    // The controller is held by reference and not owned, so it must outlive this object and every
    // pointer to it that is still in use.
    explicit CoreControllerHandler(CoreController &controller) : _controller(controller) {}

    QCoro::Task<bool> isInit() override;
    QCoro::Task<bool> startListener() override;
    QCoro::Task<bool> stopListener() override;
    QCoro::Task<Json> getConfig(qint64 profileId) override;
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override;
    SharedFuture<CoreLifecycleResult> start() override;
    SharedFuture<CoreLifecycleResult> restart() override;
    QCoro::Task<bool> init(int version) override;
    QCoro::Task<QString> validateConfig(QString path) override;
    QCoro::Task<QString> setupConfig(SetupParams params, std::function<QCoro::Task<>()> alongside) override;
    QCoro::Task<QString> updateConfig(UpdateParams params) override;
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name) override;
    void resetTraffic() override;
    void startLog() override;
    void stopLog() override;

    // Gives access to controller calls that have no override here; controllerOf() uses it after
    // its dynamic_cast to this class succeeds.
    CoreController &controller() const { return _controller; }

private:
    CoreController &_controller;
};
