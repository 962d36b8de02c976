#pragma once

#include "channel/channel_messenger.h"
#include "channel/channel_value.h"

#include <QString>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

// The error answer of a method call.
struct ChannelError {
    QString code;
    QString message;
    ChannelValue details;

    friend bool operator==(const ChannelError &, const ChannelError &) = default;
};

// What a method call came back with: a value, an error, or "not implemented" (no handler on the
// channel, or the handler does not know the method).
class MethodResponse {
public:
    enum class Kind { Success, Error, NotImplemented };

    static MethodResponse success(ChannelValue value);
    static MethodResponse failure(ChannelError error);
    static MethodResponse notImplemented();

    Kind kind() const { return _kind; }
    bool isSuccess() const { return _kind == Kind::Success; }
    bool isError() const { return _kind == Kind::Error; }
    bool isNotImplemented() const { return _kind == Kind::NotImplemented; }
    const ChannelValue &value() const { return _value; }
    const ChannelError &error() const { return _error; }

    QString toDebugString() const;

private:
    Kind _kind = Kind::NotImplemented;
    ChannelValue _value;
    ChannelError _error;
};

struct MethodCall {
    QString method;
    ChannelValue arguments;
};

// The handler's way to answer one call; copies share the answer and only the first one counts.
// A call left unanswered when the last copy goes away is answered "not implemented".
class MethodResult {
public:
    MethodResult() = default;
    explicit MethodResult(ChannelReply reply) : _reply(std::move(reply)) {}

    void success(const ChannelValue &value = {}) const;
    void error(const QString &code, const QString &message = {}, const ChannelValue &details = {}) const;
    void notImplemented() const;
    bool isAnswered() const { return _reply.isSent(); }

private:
    ChannelReply _reply;
};

using MethodCallHandler = std::function<void(const MethodCall &call, const MethodResult &result)>;
using MethodResponseHandler = std::function<void(const MethodResponse &response)>;

// A call answered with an error.
class ChannelCallException : public std::runtime_error {
public:
    ChannelCallException(const QString &channel, const QString &method, ChannelError error);
    const ChannelError &error() const { return _error; }

private:
    ChannelError _error;
};

// A call that nobody on the other side implements.
class ChannelNotImplementedException : public std::runtime_error {
public:
    ChannelNotImplementedException(const QString &channel, const QString &method);
};

// A named method channel on one endpoint. The object is a light handle: the installed handler
// stays with the endpoint until replaced or cleared, whatever becomes of the handle.
//
// Wire form: a call is the method name (a text value) followed by the argument value; an answer
// is 0 followed by the value, or 1 followed by code, message (texts) and details; the empty
// answer means "not implemented".
class MethodChannel {
public:
    MethodChannel(ChannelEndpoint &endpoint, QString name);

    const QString &name() const { return _name; }

    // Handles the calls that the other side makes on this channel; an empty handler removes it.
    // A handler that throws answers the call with the error code "error" and the exception's text.
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls `method` on the other side. The response arrives queued on the main loop. Without a
    // response handler the call expects no answer (an event).
    void invokeMethod(const QString &method, const ChannelValue &arguments = {},
                      MethodResponseHandler onResponse = {}) const;

    // The call as an awaitable: the success value, or ChannelCallException /
    // ChannelNotImplementedException.
    QCoro::Task<ChannelValue> call(QString method, ChannelValue arguments = {}) const;

    // Wire helpers shared with the event channel.
    static QByteArray encodeCall(const MethodCall &call);
    static MethodCall decodeCall(const QByteArray &message); // throws ChannelCodecError
    static QByteArray encodeResponse(const MethodResponse &response);
    static MethodResponse decodeResponse(const QByteArray &reply); // throws ChannelCodecError

private:
    ChannelEndpoint *_endpoint;
    QString _name;
};
