/*
 * Records where an exception was constructed and renders errors as text. The AppException
 * constructor captures the stack through captureStack(), which has describeFrame() make each frame
 * readable. Subclasses shape their text by overriding toString() or, for JSON errors, by
 * rebuilding the message as the path grows. compactError() and errorStack() work on caught errors,
 * falling back to plainer results for exceptions of other types.
 */
#include "common/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace {

// "module(mangled+0x12) [0x...]" -> "demangled+0x12 (module)"
QString describeFrame(const char *symbol) {
    // "app(_Z3foov+0x12) [0x4]" gives "foo()+0x12 (app)". A frame without a symbol name, such as
    // "app(+0x12)", is returned as it is.
    const QByteArray raw(symbol);
    const int open = raw.indexOf('(');
    const int plus = raw.indexOf('+', open);
    const int close = raw.indexOf(')', open);
    if (open < 0 || plus < 0 || close < 0 || plus == open + 1)
        return QString::fromLocal8Bit(raw);
    const QByteArray mangled = raw.mid(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
    // Demangling fails for names that aren't mangled C++, such as C functions; those are shown
    // unchanged.
    const QString name = status == 0 ? QString::fromLocal8Bit(demangled.get()) : QString::fromLocal8Bit(mangled);
    return name + QString::fromLocal8Bit(raw.mid(plus, close - plus)) + QStringLiteral(" (")
        + QString::fromLocal8Bit(raw.left(open)) + QLatin1Char(')');
}

} // namespace

QString captureStack(int skipFrames) {
    constexpr int maxFrames = 48;
    void *frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    // The pointers and their strings share one malloc block, so freeing the array frees
    // everything.
    std::unique_ptr<char *, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    if (!symbols)
        return {};
    QString out;
    // Frame 0 is captureStack itself.
    for (int i = 1 + skipFrames; i < count; ++i) {
        out += QStringLiteral("#%1 ").arg(i - 1 - skipFrames, -3) + describeFrame(symbols.get()[i]);
        if (i + 1 < count)
            out += QLatin1Char('\n');
    }
    return out;
}

// Skipping one frame leaves this constructor out of the stack.
AppException::AppException(QString message) : _message(std::move(message)), _stack(captureStack(1)) {}

QString AppException::toString() const {
    return _message.isEmpty() ? typeName() : typeName() + QStringLiteral(": ") + _message;
}

// The bytes are kept in the object because the returned pointer must outlive this call.
const char *AppException::what() const noexcept {
    if (_what.isEmpty())
        _what = toString().toUtf8();
    return _what.constData();
}

QString InvalidArgumentError::toString() const {
    QString out = _invalidValue ? QStringLiteral("Invalid argument") : QStringLiteral("Invalid argument(s)");
    if (_argumentName)
        out += QStringLiteral(" (") + *_argumentName + QLatin1Char(')');
    out += QStringLiteral(": ") + _message;
    if (_invalidValue)
        out += QStringLiteral(": \"") + *_invalidValue + QLatin1Char('"');
    return out;
}

QString FormatException::toString() const {
    QString out = QStringLiteral("FormatException: ") + _message;
    if (!_source.isEmpty())
        out += QStringLiteral(" (") + _source + QLatin1Char(')');
    return out;
}

JsonTypeError::JsonTypeError(QString expected, QString actual)
    : _expected(std::move(expected)), _actual(std::move(actual)) {
    updateMessage();
}

// Keys are joined by a dot, but an index follows its key directly. Starting from "port",
// prependIndex(2) gives "[2].port" and prependKey("rules") then gives "rules[2].port".
void JsonTypeError::prependKey(const QString &key) {
    if (_path.isEmpty() || _path.startsWith(QLatin1Char('[')))
        _path = key + _path;
    else
        _path = key + QLatin1Char('.') + _path;
    updateMessage();
}

void JsonTypeError::prependIndex(qsizetype index) {
    const bool keyFollows = !_path.isEmpty() && !_path.startsWith(QLatin1Char('['));
    _path = QStringLiteral("[%1]").arg(index) + (keyFollows ? QStringLiteral(".") : QString()) + _path;
    updateMessage();
}

void JsonTypeError::updateMessage() {
    _message = QStringLiteral("expected ") + _expected;
    if (!_path.isEmpty())
        _message += QStringLiteral(" at ") + _path;
    _message += QStringLiteral(", got ") + _actual;
}

QString compactError(const std::exception &error) {
    if (const auto *app = dynamic_cast<const AppException *>(&error))
        return app->compactText();
    return QString::fromUtf8(error.what());
}

QString compactError(const std::exception_ptr &error) {
    // Rethrowing is how the type behind the pointer is found, and it requires a non-null pointer.
    if (!error)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return compactError(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString errorStack(const std::exception_ptr &error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.stack();
    } catch (...) {
        return {};
    }
}
