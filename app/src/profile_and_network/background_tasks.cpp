/*
 * Pairs each plain conversion with a coroutine that moves the input into a closure, has
 * runInWorker execute it and awaits the result, so the plain functions stay callable without a
 * worker.
 */
#include "profile_and_network/background_tasks.h"

#include "common/worker.h"
#include "common/yaml.h"

DravoConfig buildDravoConfig(const Json &map) {
    DravoConfig config = DravoConfig::fromJson(map);
    OrderedMap<QString, QString> types;
    for (const Proxy &proxy : config.proxies)
        types.insert(proxy.name, proxy.type);
    // Runs after the proxies, which is what lets a group win over a proxy of the same name.
    for (const ProxyGroup &group : config.proxyGroups)
        types.insert(group.name, GroupTypeExtension::value(group.type));
    config.proxyTypeMap = std::move(types);
    return config;
}

QCoro::Task<DravoConfig> dravoConfigTask(Json map) {
    auto work = runInWorker([map = std::move(map)] { return buildDravoConfig(map); });
    co_return co_await std::move(work);
}

QString encodeLogs(const QList<Log> &logs) {
    QString text;
    for (qsizetype i = 0; i < logs.size(); ++i) {
        // The separator goes before each line but the first; an empty list gives an empty text.
        if (i > 0)
            text += QLatin1Char('\n');
        text += logs.at(i).toString();
    }
    return text;
}

QCoro::Task<QString> encodeLogsTask(QList<Log> logs) {
    auto work = runInWorker([logs = std::move(logs)] { return encodeLogs(logs); });
    co_return co_await std::move(work);
}

QCoro::Task<QString> encodeYamlTask(Json map) {
    auto work = runInWorker([map = std::move(map)] { return yaml.encode(map); });
    co_return co_await std::move(work);
}
