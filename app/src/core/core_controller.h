#pragma once

#include "core/core_handler.h"
#include "core/core_service.h"
#include "models/view_state.h"

#include <array>
#include <functional>
#include <vector>

class AppPath;

// Two operations run together both failed; the text form reports each failure in order.
class ParallelWaitError : public AppException {
public:
    explicit ParallelWaitError(std::vector<std::exception_ptr> errors);
    const std::vector<std::exception_ptr> &errors() const { return _errors; }
    QString toString() const override;
    QString typeName() const override { return QStringLiteral("ParallelWaitError"); }

private:
    std::vector<std::exception_ptr> _errors;
};

// The one entry to the proxy core for the rest of the application: starts, restarts and closes it
// and sends it every request, adding the steps that need files or other services (home directory
// and geo databases, a profile's file, configuration text checked through a temporary file, the
// core's proxies turned into view groups).
class CoreController : public CoreHandler {
public:
    static constexpr std::array<const char *, 4> geoFileNames{"GEOIP.metadb", "GEOIP.dat", "GEOSITE.dat", "ASN.mmdb"};

    explicit CoreController(CoreService &service, AppPath &paths);

    SharedFuture<CoreLifecycleResult> start() override { return _interface.start(); }
    SharedFuture<CoreLifecycleResult> restart() override { return _interface.restart(); }
    SharedFuture<CoreLifecycleResult> close() { return _interface.close(); }
    // close() for the application state's exit sequence.
    QCoro::Task<> shutdown() override;

    // Creates the home directory when missing, then grants the current user access to it.
    QCoro::Task<> ensureHomeDir();
    // Copies each geo database shipped with the application into the home directory when missing.
    QCoro::Task<> initGeo();
    // Prepares the home directory and the geo databases, then initialises the core with them.
    QCoro::Task<bool> init(int version) override;
    QCoro::Task<bool> isInit() override { return _interface.isInit(); }

    QCoro::Task<QString> validateConfig(QString path) override { return _interface.validateConfig(std::move(path)); }
    // Checks configuration text through a private temporary file, removed afterwards in every case.
    QCoro::Task<QString> validateConfigWithData(QString text) override;
    QCoro::Task<QString> updateConfig(UpdateParams params) override { return _interface.updateConfig(std::move(params)); }
    // With an operation alongside: both run at once and both settle before the answer; when either
    // failed, that failure (or both, reported together) is raised.
    QCoro::Task<QString> setupConfig(SetupParams params, std::function<QCoro::Task<>()> alongside = {}) override;
    // The parsed configuration of the profile's file, its rules under "rules".
    QCoro::Task<Json> getConfig(qint64 profileId) override;
    QCoro::Task<QList<Group>> getProxiesGroups(ProxiesSortType sortType, DelayMap delayMap, OrderedMap<QString, QString> selectedMap,
                                               QString defaultTestUrl) override;
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { return _interface.getExternalProviders(); }
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name) override {
        return _interface.getExternalProvider(std::move(name));
    }
    QCoro::Task<QString> updateExternalProvider(QString name) override { return _interface.updateExternalProvider(std::move(name)); }
    QCoro::Task<QString> sideLoadExternalProvider(QString providerName, QString data) override {
        return _interface.sideLoadExternalProvider(std::move(providerName), std::move(data));
    }
    QCoro::Task<QString> updateGeoData(Json value) override { return _interface.updateGeoData(std::move(value)); }
    QCoro::Task<QString> changeProxy(ChangeProxyParams params) override { return _interface.changeProxy(std::move(params)); }
    QCoro::Task<std::optional<Delay>> getDelay(QString testUrl, QString proxyName) override {
        return _interface.asyncTestDelay(std::move(testUrl), std::move(proxyName));
    }
    QCoro::Task<Traffic> getTraffic(bool value) override { return _interface.getTraffic(value); }
    QCoro::Task<Traffic> getTotalTraffic(bool value) override { return _interface.getTotalTraffic(value); }
    void resetTraffic() override { _interface.resetTraffic(); }
    QCoro::Task<QList<TrackerInfo>> getConnections() override { return _interface.getConnections(); }
    QCoro::Task<> closeConnection(QString id) override { return _interface.closeConnection(std::move(id)); }
    QCoro::Task<> closeConnections() override { return _interface.closeConnections(); }
    QCoro::Task<> resetConnections() override { return _interface.resetConnections(); }
    QCoro::Task<qint64> getMemory() override { return _interface.getMemory(); }
    QCoro::Task<> requestGc() override { return _interface.forceGc(); }
    QCoro::Task<bool> startListener() override { return _interface.startListener(); }
    QCoro::Task<bool> stopListener() override { return _interface.stopListener(); }
    void startLog() override { _interface.startLog(); }
    void stopLog() override { _interface.stopLog(); }
    QCoro::Task<QString> clearEffect(qint64 id) override { return _interface.clearEffect(id); }

    // Installed by the desktop integration: gives the current user inherited access to the home
    // directory; never fails. Nothing is done until one is installed.
    void setHomeDirAccessGranter(std::function<void(const QString &homeDir)> granter);
    // Where the geo databases shipped with the application lie; "assets/data" beside the executable
    // unless set.
    void setGeoResourceDir(QString dir) { _geoResourceDir = std::move(dir); }
    QString geoResourceDir() const;

private:
    CoreService &_interface;
    AppPath &_paths;
    std::function<void(const QString &)> _grantHomeDirAccess;
    QString _geoResourceDir;
};

// The process-wide controller, made on first use (with coreService()).
CoreController &coreController();
