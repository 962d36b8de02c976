#pragma once

// What the end-to-end tests share: the client's settings on free ports (test_ports.h), curl through
// the mixed port, and the real OstrelCore behind a socket of its own, fed stand-in geo files.

#include "core_test_support.h"
#include "database_test_support.h"
#include "test_ports.h"
#include "common/app_path.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "core/core_service.h"
#include "models/patch_dravo_config.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <memory>
#include <utility>

namespace e2e {

// The client's settings for a test's core: the mixed port given and the DNS listener on a port of
// its own (the default is one fixed port, which every other test's core would share), the LAN
// left out.
inline PatchDravoConfig patchOnFreePorts(quint16 mixedPort) {
    PatchDravoConfig patch;
    patch.mixedPort = mixedPort;
    patch.allowLan = false;
    patch.dns.listen = QStringLiteral("127.0.0.1:%1").arg(testports::freePort());
    return patch;
}

// Fetches a URL with curl through the proxy, keeping the event loop running meanwhile: curl's exit
// code and its output.
inline std::pair<int, QByteArray> curlThrough(quint16 proxyPort, const QString &url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("5"),
                                        QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(proxyPort), url});
    spinUntil([&] { return curl.state() == QProcess::NotRunning; }, 15000);
    return {curl.exitCode(), curl.readAllStandardOutput()};
}

// What curl fetched through the proxy, or "" when it failed.
inline QByteArray fetchThrough(quint16 proxyPort, const QString &url) {
    auto [code, output] = curlThrough(proxyPort, url);
    return code == 0 ? output : QByteArray();
}

// The core executable of this build, started by its controller on the socket named, with the geo
// files it copies in written to `resources`. Going out of scope closes it.
class RealCore {
public:
    RealCore(const QString &resources, const QString &socketName, Clock *clock) {
        QDir().mkpath(resources);
        for (const char *name : CoreController::geoFileNames) {
            QFile file(resources + QLatin1Char('/') + QLatin1String(name));
            _geoFilesWritten = _geoFilesWritten && file.open(QIODevice::WriteOnly) && file.write(QByteArray("geo ") + name) > 0;
        }
        CoreServiceOptions options;
        options.socketPath = appPath().privateDirPath() + QLatin1Char('/') + socketName;
        options.corePath = QStringLiteral(OSTREL_BIN_DIR "/OstrelCore");
        options.clock = clock;
        options.events = &events;
        service = CoreService::create(options);
        controller = std::make_unique<CoreController>(*service, appPath());
        controller->setGeoResourceDir(resources);
    }
    ~RealCore() { test::await<CoreLifecycleResult>(service->close(), 15000); }
    RealCore(const RealCore &) = delete;
    RealCore &operator=(const RealCore &) = delete;

    bool geoFilesWritten() const { return _geoFilesWritten; }

    CoreEventManager events;
    std::shared_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;

private:
    bool _geoFilesWritten = true;
};

} // namespace e2e
