/*
 * Converts the core protocol's requests, answers and errors between typed values and JSON, and
 * picks the log level of failed calls. Each fromJson first checks that it was given an object,
 * then reads the fields through the small helpers: a missing required text throws a
 * FormatException, an optional one comes back empty. An error is read by the same scheme as an
 * object nested in the answer. A failure's code decides whether the link counts as gone, which in
 * turn lowers its log level to debug.
 */
#include "core/core_method.h"

#include "common/timeout_exception.h"

namespace {

QString fromStd(const std::string &text) { return QString::fromStdString(text); }
std::string toStd(const QString &text) { return text.toStdString(); }

const Json &nullJson() {
    static const Json value;
    return value;
}

// An absent key and an explicit null read the same. The result refers into object or to the shared
// null, so object must outlive it.
const Json &member(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

// A value of another type counts as absent instead of failing: a numeric id such as 7 gives
// nothing.
std::optional<QString> optionalText(const Json &object, const char *key) {
    const Json &value = member(object, key);
    if (!value.is_string())
        return std::nullopt;
    return fromStd(value.get_ref<const std::string &>());
}

QString requiredText(const Json &object, const char *key, const char *what) {
    const Json &value = member(object, key);
    if (!value.is_string())
        throw FormatException(QStringLiteral("%1 needs a text \"%2\"").arg(QLatin1String(what), QLatin1String(key)));
    return fromStd(value.get_ref<const std::string &>());
}

void requireObject(const Json &json, const char *what) {
    if (!json.is_object())
        throw FormatException(QStringLiteral("%1 is not an object").arg(QLatin1String(what)));
}

} // namespace

Json CoreMethodCall::toJson() const {
    Json out = Json::object();
    if (id)
        out["id"] = toStd(*id);
    out["method"] = toStd(enumName(method));
    out["arguments"] = arguments;
    return out;
}

CoreMethodCall CoreMethodCall::fromJson(const Json &json) {
    requireObject(json, "Core method call");
    CoreMethodCall call;
    call.id = optionalText(json, "id");
    const QString name = requiredText(json, "method", "Core method call");
    const auto method = enumTryFromName<CoreMethod>(name);
    if (!method)
        throw FormatException(QStringLiteral("Unknown core method: %1").arg(name));
    call.method = *method;
    call.arguments = member(json, "arguments");
    return call;
}

Json CoreMethodError::toJson() const {
    Json out = Json::object();
    out["code"] = toStd(code);
    out["message"] = toStd(message);
    out["details"] = details;
    return out;
}

CoreMethodError CoreMethodError::fromJson(const Json &json) {
    requireObject(json, "Core method error");
    return CoreMethodError{
        .code = requiredText(json, "code", "Core method error"),
        .message = requiredText(json, "message", "Core method error"),
        .details = member(json, "details"),
    };
}

Json CoreMethodResponse::toJson() const {
    Json out = Json::object();
    if (id)
        out["id"] = toStd(*id);
    // Written next to an error too, as null if nothing was set, whereas id and error appear only
    // when present.
    out["result"] = result;
    if (error)
        out["error"] = error->toJson();
    return out;
}

CoreMethodResponse CoreMethodResponse::fromJson(const Json &json) {
    requireObject(json, "Core method response");
    CoreMethodResponse response;
    response.id = optionalText(json, "id");
    response.result = member(json, "result");
    const Json &error = member(json, "error");
    // A malformed error object, for example one without a code, makes the whole answer fail with a
    // FormatException.
    if (error.is_object())
        response.error = CoreMethodError::fromJson(error);
    return response;
}

CoreMethodException::CoreMethodException(QString code, QString message, std::optional<Json> details)
    : AppException(std::move(message)), _code(std::move(code)), _details(std::move(details)) {}

bool CoreMethodException::isCoreUnavailable() const {
    return _code == u"transport_disconnected" || _code == u"transport_error";
}

QString CoreMethodException::toString() const {
    const QString details = _details ? jsonDisplayText(*_details) : QStringLiteral("null");
    return QStringLiteral("CoreMethodException(%1, %2, %3)").arg(_code, _message, details);
}

QString jsonDisplayText(const Json &value) {
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    // Invalid UTF-8 becomes a replacement character; the default handler would throw while an
    // error text is being built.
    return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

LogLevel coreFailureLogLevel(const std::exception &error) {
    if (dynamic_cast<const TimeoutException *>(&error))
        return LogLevel::debug;
    if (const auto *core = dynamic_cast<const CoreMethodException *>(&error); core && core->isCoreUnavailable())
        return LogLevel::debug;
    return LogLevel::warning;
}

// Needs a non-null pointer, because std::rethrow_exception requires one. Anything thrown that is
// not a std::exception counts as a warning.
LogLevel coreFailureLogLevel(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return coreFailureLogLevel(e);
    } catch (...) {
        return LogLevel::warning;
    }
}
