/*
 * Translates typed calls into core requests and the JSON answers back into typed results. Each
 * method builds its arguments and goes through invokeMethod, directly or by way of a shared
 * _invoke helper. The answer is an optional JSON value: an empty optional means no answer came,
 * which is distinct from a JSON null. Strict methods throw on a missing or unsuitable answer,
 * while lenient ones fall back to false, zero or an empty result, so the choice of helper decides
 * what a caller can detect.
 */
#include "core/core_handler_interface.h"

#include "common/async.h"

namespace {

Json text(const QString &value) { return Json(value.toStdString()); }

// Builds the exception without throwing it; the caller throws. The code "no_response" keeps this
// case apart from an answer of the wrong type.
CoreMethodException noResponse(CoreMethod method) {
    return CoreMethodException(QStringLiteral("no_response"), QStringLiteral("Core did not answer %1").arg(enumName(method)));
}

// Every element of a list that is a map, read as the record; other elements are skipped.
template <typename R>
QList<R> readMaps(const Json &list) {
    // A value that is not an array, null included, gives an empty list.
    QList<R> out;
    if (!list.is_array())
        return out;
    // [{...}, 3, null, {...}] yields two records. An exception from fromJson is not caught, so one
    // unreadable map fails the whole list.
    for (const Json &element : list)
        if (element.is_object())
            out.append(R::fromJson(element));
    return out;
}

} // namespace

// Shared path for calls answered by a message. The text is returned as it came, so a refusal by
// the core is a non-empty result and not an exception; exceptions are for a missing or non-text
// answer. The arguments are taken by value because callers pass temporaries, which a reference
// would outlive once the coroutine suspends.
QCoro::Task<QString> CoreHandlerInterface::_invokeMessage(CoreMethod method, Json arguments) {
    auto request = invokeMethod(method, std::move(arguments));
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer)
        throw noResponse(method);
    // Only a text is an answer here: an empty one means success, so null or any other value must
    // not pass for it.
    if (!answer->is_string())
        throw CoreMethodException(QStringLiteral("invalid_response"),
                                  QStringLiteral("Core answered %1 with a value that is not a text").arg(enumName(method)),
                                  Json(answer->type_name()));
    co_return QString::fromStdString(answer->get<std::string>());
}

// False stands for three cases: no answer, an answer that is not a boolean, and a real false. Use
// it where the caller need not tell them apart. The test for an answer must come first, since the
// later ones dereference the optional.
QCoro::Task<bool> CoreHandlerInterface::_invokeBool(CoreMethod method) {
    auto request = invokeMethod(method);
    const std::optional<Json> answer = co_await std::move(request);
    co_return answer && answer->is_boolean() && answer->get<bool>();
}

// A missing or null answer becomes a default Traffic without an error. Any other value goes to
// fromJson, whose exceptions reach the caller.
QCoro::Task<Traffic> CoreHandlerInterface::_invokeTraffic(CoreMethod method, bool value) {
    auto request = invokeMethod(method, Json(value));
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer || answer->is_null())
        co_return Traffic{};
    co_return Traffic::fromJson(*answer);
}

// Waits for the request to finish but discards the answer, so a missing answer passes unnoticed.
// An exception raised by the request itself still comes out of the co_await.
QCoro::Task<> CoreHandlerInterface::_invokeIgnoringAnswer(CoreMethod method, Json arguments) {
    auto request = invokeMethod(method, std::move(arguments));
    co_await std::move(request);
}

// Returns without awaiting the request, so the caller learns neither when it finished nor how. The
// method name goes along to detached as the label.
void CoreHandlerInterface::_sendWithoutWaiting(CoreMethod method) {
    detached(invokeMethod(method), enumName(method));
}

// Follows the same rule as _invokeBool, which cannot be used here because it sends no arguments.
QCoro::Task<bool> CoreHandlerInterface::init(InitParams params) {
    auto request = invokeMethod(CoreMethod::initDravo, params.toJson());
    const std::optional<Json> answer = co_await std::move(request);
    co_return answer && answer->is_boolean() && answer->get<bool>();
}

QCoro::Task<bool> CoreHandlerInterface::isInit() { return _invokeBool(CoreMethod::getIsInit); }

// A plain function that hands on the helper's task. The path is turned into JSON before the task
// is returned, so the task holds no reference to it.
QCoro::Task<QString> CoreHandlerInterface::validateConfig(QString path) {
    return _invokeMessage(CoreMethod::validateConfig, text(path));
}

QCoro::Task<QString> CoreHandlerInterface::updateConfig(UpdateParams params) {
    return _invokeMessage(CoreMethod::updateConfig, params.toJson());
}

QCoro::Task<QString> CoreHandlerInterface::setupConfig(SetupParams params) {
    return _invokeMessage(CoreMethod::setupConfig, params.toJson());
}

// Fails in two ways: CoreMethodException when no answer came, FormatException when the answer is
// anything but an object, null included.
QCoro::Task<Json> CoreHandlerInterface::getConfig(QString path) {
    auto request = invokeMethod(CoreMethod::getConfig, text(path));
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer)
        throw CoreMethodException(QStringLiteral("empty_result"), QStringLiteral("Core returned an empty config result"));
    if (!answer->is_object())
        throw FormatException(QStringLiteral("Core returned a config that is not a map"));
    // The rules move from "rule" to "rules" (added at the end when new); the other keys keep their order.
    Json config = *answer;
    // Starts as null, so a configuration without "rule" still leaves with a "rules" key, holding
    // null. {"mode":"x","rule":["a"]} becomes {"mode":"x","rules":["a"]}.
    Json rules;
    if (const auto it = config.find("rule"); it != config.end()) {
        // The value must be taken out before the erase, which destroys the element and invalidates
        // the iterator.
        rules = *it;
        config.erase(it);
    }
    config["rules"] = std::move(rules);
    co_return config;
}

// No answer and null both give empty data, so an empty result does not prove that the core has no
// proxies.
QCoro::Task<ProxiesData> CoreHandlerInterface::getProxies() {
    auto request = invokeMethod(CoreMethod::getProxies);
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer || answer->is_null())
        co_return ProxiesData{};
    co_return ProxiesData::fromJson(*answer);
}

QCoro::Task<QList<ExternalProvider>> CoreHandlerInterface::getExternalProviders() {
    auto request = invokeMethod(CoreMethod::getExternalProviders);
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer)
        co_return QList<ExternalProvider>{};
    // readMaps also turns a null or non-list answer into an empty list.
    co_return readMaps<ExternalProvider>(*answer);
}

// Absent means either that no answer came or that the core answered null; other values must be
// readable by fromJson.
QCoro::Task<std::optional<ExternalProvider>> CoreHandlerInterface::getExternalProvider(QString name) {
    auto request = invokeMethod(CoreMethod::getExternalProvider, text(name));
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer || answer->is_null())
        co_return std::nullopt;
    co_return ExternalProvider::fromJson(*answer);
}

QCoro::Task<QString> CoreHandlerInterface::updateExternalProvider(QString name) {
    return _invokeMessage(CoreMethod::updateExternalProvider, text(name));
}

QCoro::Task<QString> CoreHandlerInterface::sideLoadExternalProvider(QString providerName, QString data) {
    Json arguments = Json::object();
    arguments["providerName"] = providerName.toStdString();
    arguments["data"] = data.toStdString();
    return _invokeMessage(CoreMethod::sideLoadExternalProvider, std::move(arguments));
}

QCoro::Task<QString> CoreHandlerInterface::updateGeoData(Json value) {
    return _invokeMessage(CoreMethod::updateGeoData, std::move(value));
}

QCoro::Task<QString> CoreHandlerInterface::changeProxy(ChangeProxyParams params) {
    return _invokeMessage(CoreMethod::changeProxy, params.toJson());
}

// Two time limits apply: delayTestTimeoutMs travels to the core among the arguments, while
// delayRequestTimeout is given to invokeMethod for this one request. No answer or null gives an
// absent result instead of an exception.
QCoro::Task<std::optional<Delay>> CoreHandlerInterface::asyncTestDelay(QString testUrl, QString proxyName) {
    Json arguments = Json::object();
    arguments["proxy-name"] = proxyName.toStdString();
    arguments["timeout"] = delayTestTimeoutMs;
    arguments["test-url"] = testUrl.toStdString();
    auto request = invokeMethod(CoreMethod::asyncTestDelay, std::move(arguments), delayRequestTimeout);
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer || answer->is_null())
        co_return std::nullopt;
    co_return Delay::fromJson(*answer);
}

QCoro::Task<Traffic> CoreHandlerInterface::getTraffic(bool value) { return _invokeTraffic(CoreMethod::getTraffic, value); }

QCoro::Task<Traffic> CoreHandlerInterface::getTotalTraffic(bool value) {
    return _invokeTraffic(CoreMethod::getTotalTraffic, value);
}

// The list is expected under "connections" in an object. A missing answer, another type or a
// missing key gives an empty list, so callers cannot read an empty list as proof that nothing is
// connected.
QCoro::Task<QList<TrackerInfo>> CoreHandlerInterface::getConnections() {
    auto request = invokeMethod(CoreMethod::getConnections);
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer || !answer->is_object())
        co_return QList<TrackerInfo>{};
    const auto it = answer->find("connections");
    if (it == answer->end())
        co_return QList<TrackerInfo>{};
    co_return readMaps<TrackerInfo>(*it);
}

QCoro::Task<> CoreHandlerInterface::closeConnection(QString id) {
    return _invokeIgnoringAnswer(CoreMethod::closeConnection, text(id));
}

QCoro::Task<> CoreHandlerInterface::closeConnections() { return _invokeIgnoringAnswer(CoreMethod::closeConnections); }

QCoro::Task<> CoreHandlerInterface::resetConnections() { return _invokeIgnoringAnswer(CoreMethod::resetConnections); }

// Zero also stands for a missing or non-numeric answer.
QCoro::Task<qint64> CoreHandlerInterface::getMemory() {
    auto request = invokeMethod(CoreMethod::getMemory);
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer || !answer->is_number())
        co_return 0;
    // The number may arrive as a float, and its fraction is then cut off: 1536.7 gives 1536.
    co_return answer->is_number_float() ? static_cast<qint64>(answer->get<double>()) : answer->get<qint64>();
}

QCoro::Task<> CoreHandlerInterface::forceGc() { return _invokeIgnoringAnswer(CoreMethod::forceGc); }

// Does not go through _invokeBool, which would fold a missing answer into false. This method
// returns true or throws, so callers must handle the exception; testing the result tells them
// nothing.
QCoro::Task<bool> CoreHandlerInterface::startListener() {
    auto request = invokeMethod(CoreMethod::startListener);
    const std::optional<Json> answer = co_await std::move(request);
    if (!answer)
        throw noResponse(CoreMethod::startListener);
    // A false answer means the listeners are not open: reporting it as success would leave the
    // proxy looking on while nothing listens.
    if (!answer->is_boolean() || !answer->get<bool>())
        throw CoreMethodException(QStringLiteral("listener_failed"), QStringLiteral("Core could not start its listeners"));
    co_return true;
}

// Unlike startListener, a missing answer or a refusal comes back as false and not as an exception.
QCoro::Task<bool> CoreHandlerInterface::stopListener() { return _invokeBool(CoreMethod::stopListener); }

QCoro::Task<QString> CoreHandlerInterface::clearEffect(qint64 id) {
    return _invokeMessage(CoreMethod::clearEffect, Json(id));
}

// This and the two log switches below return at once, with no result for the caller to check.
void CoreHandlerInterface::resetTraffic() { _sendWithoutWaiting(CoreMethod::resetTraffic); }

void CoreHandlerInterface::startLog() { _sendWithoutWaiting(CoreMethod::startLog); }

void CoreHandlerInterface::stopLog() { _sendWithoutWaiting(CoreMethod::stopLog); }
