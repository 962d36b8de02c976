#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

// The stack of the calling thread, one frame per line, innermost first.
QString captureStack(int skipFrames = 0);

// Base of the application's exceptions: carries a message and the stack of its construction.
class AppException : public std::exception {
public:
    explicit AppException(QString message = {});

    const QString &message() const { return _message; }
    const QString &stack() const { return _stack; }

    // The text form shown in logs and dialogs.
    virtual QString toString() const;
    // The short one-line form used by compactError; the text form unless a subclass knows better.
    virtual QString compactText() const { return toString(); }
    // The exception's type name as shown in compact texts.
    virtual QString typeName() const { return QStringLiteral("AppException"); }

    const char *what() const noexcept override;

protected:
    QString _message;
    QString _stack;

private:
    mutable QByteArray _what;
};

// An exception whose message reaches the user unchanged: its text form is the message alone.
class MessageException : public AppException {
public:
    explicit MessageException(QString message) : AppException(std::move(message)) {}
    QString toString() const override { return _message; }
    QString typeName() const override { return QStringLiteral("MessageException"); }
};

// An operation that has no answer for its input; carries no message.
class UnimplementedError : public AppException {
public:
    UnimplementedError() = default;
    QString typeName() const override { return QStringLiteral("UnimplementedError"); }
};

// An argument outside what an operation accepts. Carries the argument's name and the offending
// value when known. Text form: "Invalid argument(s): <message>", or with a name and value
// "Invalid argument (<name>): <message>: "<value>"".
class InvalidArgumentError : public AppException {
public:
    explicit InvalidArgumentError(QString message) : AppException(std::move(message)) {}
    InvalidArgumentError(QString argumentName, QString invalidValue, QString message)
        : AppException(std::move(message)), _argumentName(std::move(argumentName)),
          _invalidValue(std::move(invalidValue)) {}

    const std::optional<QString> &argumentName() const { return _argumentName; }
    const std::optional<QString> &invalidValue() const { return _invalidValue; }

    QString toString() const override;
    QString typeName() const override { return QStringLiteral("InvalidArgumentError"); }

private:
    std::optional<QString> _argumentName;
    std::optional<QString> _invalidValue;
};

// Text that does not have the expected format (a date-time, an answer of a service).
// Text form: "FormatException: <message>", followed by " (<source>)" when a source is given.
class FormatException : public AppException {
public:
    explicit FormatException(QString message, QString source = {})
        : AppException(std::move(message)), _source(std::move(source)) {}

    const QString &source() const { return _source; }
    QString toString() const override;
    QString typeName() const override { return QStringLiteral("FormatException"); }

private:
    QString _source;
};

// A JSON value of the wrong type for what is read. The path of keys and indexes leading to the
// value is added while the error travels out of nested readers.
// Text form: "JsonTypeError: expected <expected> at <path>, got <actual>".
class JsonTypeError : public AppException {
public:
    JsonTypeError(QString expected, QString actual);

    const QString &expected() const { return _expected; }
    const QString &actual() const { return _actual; }
    const QString &path() const { return _path; }

    // Adds an outer key ("tun") or index ("[2]") in front of the path.
    void prependKey(const QString &key);
    void prependIndex(qsizetype index);

    QString typeName() const override { return QStringLiteral("JsonTypeError"); }

private:
    void updateMessage();

    QString _expected;
    QString _actual;
    QString _path;
};

// The short one-line text of an error.
QString compactError(const std::exception &error);
QString compactError(const std::exception_ptr &error);

// The stack captured with an error, empty when the error carries none.
QString errorStack(const std::exception_ptr &error);
