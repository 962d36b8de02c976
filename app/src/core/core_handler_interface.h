#pragma once

// Every core operation as one request of the core protocol: its method, the shape of its arguments
// and how its answer is decoded, including the value used when the core answers nothing in time.

#include "core/core_method.h"
#include "models/core_messages.h"
#include "models/runtime.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class CoreHandlerInterface {
public:
    static constexpr std::chrono::milliseconds delayRequestTimeout{30000};
    static constexpr int delayTestTimeoutMs = 8000;

    virtual ~CoreHandlerInterface() = default;

    // One request; the decoded answer, or nothing when the core did not answer in time. An absent
    // time-out means the request client's default.
    virtual QCoro::Task<std::optional<Json>> invokeMethod(CoreMethod method, Json arguments = {},
                                                          std::optional<std::chrono::milliseconds> timeout = {}) = 0;

    // Operations answering the core's message text (empty for success) fail with "no_response" when
    // nothing came and with "invalid_response" when the answer is not a text (null included).
    QCoro::Task<bool> init(InitParams params);
    QCoro::Task<bool> isInit();
    QCoro::Task<QString> validateConfig(QString path);
    QCoro::Task<QString> updateConfig(UpdateParams params);
    QCoro::Task<QString> setupConfig(SetupParams params);
    // The parsed configuration of a profile file, its rules under "rules"; fails with "empty_result"
    // when nothing came.
    QCoro::Task<Json> getConfig(QString path);
    QCoro::Task<ProxiesData> getProxies();
    QCoro::Task<QList<ExternalProvider>> getExternalProviders();
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name);
    QCoro::Task<QString> updateExternalProvider(QString name);
    QCoro::Task<QString> sideLoadExternalProvider(QString providerName, QString data);
    QCoro::Task<QString> updateGeoData(Json value);
    QCoro::Task<QString> changeProxy(ChangeProxyParams params);
    // A delay test of 8 s, waited for at most 30 s.
    QCoro::Task<std::optional<Delay>> asyncTestDelay(QString testUrl, QString proxyName);
    QCoro::Task<Traffic> getTraffic(bool value);
    QCoro::Task<Traffic> getTotalTraffic(bool value);
    QCoro::Task<QList<TrackerInfo>> getConnections();
    QCoro::Task<> closeConnection(QString id);
    QCoro::Task<> closeConnections();
    QCoro::Task<> resetConnections();
    QCoro::Task<qint64> getMemory();
    QCoro::Task<> forceGc();
    // Fails when the core could not open its listeners (answers false) or did not answer.
    QCoro::Task<bool> startListener();
    QCoro::Task<bool> stopListener();
    QCoro::Task<QString> clearEffect(qint64 id);

    // Sent without waiting for the answer; a failure is logged.
    void resetTraffic();
    void startLog();
    void stopLog();

protected:
    QCoro::Task<QString> _invokeMessage(CoreMethod method, Json arguments = {});
    QCoro::Task<bool> _invokeBool(CoreMethod method);
    QCoro::Task<Traffic> _invokeTraffic(CoreMethod method, bool value);
    QCoro::Task<> _invokeIgnoringAnswer(CoreMethod method, Json arguments = {});
    void _sendWithoutWaiting(CoreMethod method);
};
