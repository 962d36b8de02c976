#include "common/script_evaluator.h"

#include "common/errors.h"

#include <QRegularExpression>

namespace {

// The text form of a failure: an application error by its own text form, others by their message.
QString failureText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

QCoro::Task<Json> handleEvaluate(QString script, Json config, ScriptEvaluator evaluator) {
    if (!config.contains("proxy-providers") || config.at("proxy-providers").is_null())
        config["proxy-providers"] = Json::object();
    const QString input = QString::fromStdString(config.dump(-1, ' ', false, Json::error_handler_t::replace));
    QString output;
    std::exception_ptr failure;
    try {
        auto evaluation = evaluator(std::move(script), input);
        output = co_await std::move(evaluation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw MessageException(failureText(failure));
    Json result;
    try {
        result = Json::parse(output.toStdString());
    } catch (const Json::parse_error &e) {
        // The parser's own text repeats a piece of the output ("last read: ..."), which may hold
        // passwords or tokens of the configuration: only the position is kept.
        static const QRegularExpression position(QStringLiteral("line (\\d+), column (\\d+)"));
        const QRegularExpressionMatch match = position.match(QString::fromUtf8(e.what()));
        throw FormatException(match.hasMatch() ? QStringLiteral("Script output is not JSON at line %1, column %2")
                                                     .arg(match.captured(1), match.captured(2))
                                               : QStringLiteral("Script output is not JSON at byte %1").arg(e.byte));
    }
    if (!result.is_object())
        throw MessageException(QStringLiteral("script did not return a configuration object"));
    co_return result;
}
