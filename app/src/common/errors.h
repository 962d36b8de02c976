#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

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

// The short one-line text of an error.
QString compactError(const std::exception &error);
QString compactError(const std::exception_ptr &error);

// The stack captured with an error, empty when the error carries none.
QString errorStack(const std::exception_ptr &error);
