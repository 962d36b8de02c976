#pragma once

// The real OstrelCore for end-to-end tests: a temporary home whose geo files the core copies in,
// a socket of its own, the core started and initialised, and its configuration written to the
// home's "config.yaml" and applied; closed on destruction.

#include "task_test_support.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

class RealCore {
public:
    explicit RealCore(const QString &socketName)
        : paths{DirectoryQueries{
              [this] { return root.filePath(QStringLiteral("home")); },
              [this] { return root.filePath(QStringLiteral("tmp")); },
              [this] { return root.filePath(QStringLiteral("cache")); },
              {},
          }} {
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        QDir().mkpath(paths.homeDirPath());
        const QString resources = root.filePath(QStringLiteral("resources"));
        QDir().mkpath(resources);
        for (const char *name : CoreController::geoFileNames) {
            QFile file(resources + QLatin1Char('/') + QLatin1String(name));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray("geo ") + name);
        }
        CoreServiceOptions options;
        options.socketPath = paths.privateDirPath() + QLatin1Char('/') + socketName;
        options.corePath = QStringLiteral(OSTREL_BIN_DIR "/OstrelCore");
        options.clock = &clock;
        options.events = &events;
        service = CoreService::create(options);
        controller = std::make_unique<CoreController>(*service, paths);
        controller->setGeoResourceDir(resources);
    }
    ~RealCore() {
        if (_started)
            runTask(settled(service->close()), 15000);
    }

    // Starts and initialises the core; false when either step failed.
    bool start() {
        _started = true;
        return runTask(settled(controller->start()), 15000).outcome == CoreLifecycleOutcome::applied &&
               runTask(controller->init(1), 15000);
    }
    // Writes the configuration and has the core apply it: its error, or "".
    QString apply(const QByteArray &yaml) {
        QFile config(paths.configFilePath());
        if (!config.open(QIODevice::WriteOnly) || config.write(yaml) != yaml.size())
            return QStringLiteral("cannot write the configuration");
        config.close();
        return runTask(controller->setupConfig(SetupParams{}), 15000);
    }

    QTemporaryDir root;
    FakeClock clock; // the core's own time limits only
    AppPath paths;
    CoreEventManager events;
    std::shared_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;

private:
    static QCoro::Task<CoreLifecycleResult> settled(SharedFuture<CoreLifecycleResult> future) {
        co_return co_await future;
    }
    bool _started = false;
};
