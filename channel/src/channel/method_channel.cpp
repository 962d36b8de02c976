/*
 * Turns method calls and their answers into byte messages and back, for both ends of a channel.
 * The calling side encodes a request in invokeMethod or call, the receiving side decodes it in the
 * handler installed by setMethodCallHandler, and the answer written through MethodResult returns
 * to decodeResponse. A ChannelCodecError raised inside one of these callbacks becomes an error
 * answer or an error response, so the waiting caller still hears something. The encode and decode
 * functions mirror each other and must change together.
 */
#include "channel/method_channel.h"

#include "channel/channel_codec.h"

#include <QtDebug>

namespace {

// These values are the first byte on the wire, so both ends have to agree on them.
enum Envelope : char { SuccessEnvelope = 0, ErrorEnvelope = 1 };

// Reads one value of whatever kind, moving offset past it, and only then checks that it is a text.
// The label ends up in the exception, as in "method name is not a text".
QString readText(const QByteArray &data, qsizetype &offset, const char *what) {
    const ChannelValue value = ChannelCodec::read(data, offset);
    if (const auto text = value.asString())
        return *text;
    throw ChannelCodecError(std::string(what) + " is not a text");
}

// Resumes the awaiting coroutine with the response once the reply has arrived.
struct ResponseAwaiter {
    const ChannelEndpoint *endpoint;
    QString channel;
    QByteArray message;
    // The reply callback holds its own reference and fills this in before it resumes the
    // coroutine; await_resume then copies it out.
    std::shared_ptr<MethodResponse> response = std::make_shared<MethodResponse>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        // A decoding error has to become a response here: if it escaped, resume would be skipped
        // and the coroutine would stay suspended.
        endpoint->send(channel, message, [response = response, awaiting](const QByteArray &reply) {
            try {
                *response = MethodChannel::decodeResponse(reply);
            } catch (const ChannelCodecError &e) {
                *response = MethodResponse::failure({QStringLiteral("invalid-reply"), QString::fromUtf8(e.what()), {}});
            }
            awaiting.resume();
        });
    }
    MethodResponse await_resume() const { return *response; }
};

} // namespace

MethodResponse MethodResponse::success(ChannelValue value) {
    MethodResponse r;
    r._kind = Kind::Success;
    r._value = std::move(value);
    return r;
}

MethodResponse MethodResponse::failure(ChannelError error) {
    MethodResponse r;
    r._kind = Kind::Error;
    r._error = std::move(error);
    return r;
}

// A default-constructed response already has the kind NotImplemented.
MethodResponse MethodResponse::notImplemented() { return {}; }

QString MethodResponse::toDebugString() const {
    switch (_kind) {
    case Kind::Success:
        return QStringLiteral("success(%1)").arg(_value.toDebugString());
    case Kind::Error:
        return QStringLiteral("error(%1, %2, %3)")
            .arg(ChannelValue(_error.code).toDebugString(), ChannelValue(_error.message).toDebugString(),
                 _error.details.toDebugString());
    case Kind::NotImplemented:
        break;
    }
    return QStringLiteral("notImplemented");
}

void MethodResult::success(const ChannelValue &value) const {
    _reply.send(MethodChannel::encodeResponse(MethodResponse::success(value)));
}

void MethodResult::error(const QString &code, const QString &message, const ChannelValue &details) const {
    _reply.send(MethodChannel::encodeResponse(MethodResponse::failure({code, message, details})));
}

// Empty bytes are also what encodeResponse gives for this kind, so the caller's decodeResponse
// recognises them.
void MethodResult::notImplemented() const { _reply.send({}); }

// The base class is initialised before _error, so the text is built while error still holds its
// strings, and only then is error moved. Channel "links", method "open", code "DENIED" and message
// "no" give "links.open failed: DENIED: no".
ChannelCallException::ChannelCallException(const QString &channel, const QString &method, ChannelError error)
    : std::runtime_error(QStringLiteral("%1.%2 failed: %3: %4")
                             .arg(channel, method, error.code, error.message)
                             .toStdString()),
      _error(std::move(error)) {}

ChannelNotImplementedException::ChannelNotImplementedException(const QString &channel, const QString &method)
    : std::runtime_error(
          QStringLiteral("no implementation found for method %1 on channel %2").arg(method, channel).toStdString()) {}

MethodChannel::MethodChannel(ChannelEndpoint &endpoint, QString name) : _endpoint(&endpoint), _name(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    // An empty handler must be passed on as an empty message handler. Wrapped in the lambda below
    // it would look installed, and calling it would throw std::bad_function_call.
    if (!handler) {
        _endpoint->setMessageHandler(_name, {});
        return;
    }
    _endpoint->setMessageHandler(
        _name, [handler = std::move(handler), name = _name](const QByteArray &message, const ChannelReply &reply) {
            // Shares the reply with the handler's copies, so a handler may keep one and answer
            // after it has returned.
            const MethodResult result(reply);
            MethodCall call;
            try {
                // Decoding has its own try block, so a malformed call is answered
                // "invalid-message" and the handler never runs.
                call = decodeCall(message);
            } catch (const ChannelCodecError &e) {
                result.error(QStringLiteral("invalid-message"), QString::fromUtf8(e.what()));
                return;
            }
            try {
                handler(call, result);
            } catch (const std::exception &e) {
                qWarning().noquote() << "channel" << name << ": handler of" << call.method << "failed:" << e.what();
                // A handler may throw after it has answered; the exception is then only logged.
                if (!result.isAnswered())
                    result.error(QStringLiteral("error"), QString::fromUtf8(e.what()));
            }
        });
}

void MethodChannel::invokeMethod(const QString &method, const ChannelValue &arguments,
                                 MethodResponseHandler onResponse) const {
    // Stays empty when there is no response handler, which is how the endpoint learns that no
    // answer is expected.
    ChannelReplyHandler onReply;
    if (onResponse) {
        onReply = [onResponse = std::move(onResponse)](const QByteArray &reply) {
            MethodResponse response;
            try {
                response = decodeResponse(reply);
            } catch (const ChannelCodecError &e) {
                response = MethodResponse::failure({QStringLiteral("invalid-reply"), QString::fromUtf8(e.what()), {}});
            }
            // Called outside the try block, so an exception thrown by the handler itself is not
            // taken for a broken reply.
            onResponse(response);
        };
    }
    _endpoint->send(_name, encodeCall({method, arguments}), std::move(onReply));
}

// The parameters are taken by value because a coroutine keeps them in its frame, whereas
// references could dangle by the time the reply arrives.
QCoro::Task<ChannelValue> MethodChannel::call(QString method, ChannelValue arguments) const {
    // Copied so that nothing after the co_await touches this: the MethodChannel handle may be gone
    // by then.
    const QString channel = _name;
    // A named awaiter: GCC 12 destroys temporaries inside a co_await expression twice.
    ResponseAwaiter awaiter{_endpoint, channel, encodeCall({method, std::move(arguments)})};
    const MethodResponse response = co_await awaiter;
    switch (response.kind()) {
    case MethodResponse::Kind::Success:
        co_return response.value();
    case MethodResponse::Kind::Error:
        throw ChannelCallException(channel, method, response.error());
    case MethodResponse::Kind::NotImplemented:
        break;
    }
    throw ChannelNotImplementedException(channel, method);
}

// The two values follow each other with no separator; reading the first leaves the offset at the
// start of the second.
QByteArray MethodChannel::encodeCall(const MethodCall &call) {
    QByteArray out;
    ChannelCodec::append(out, call.method);
    ChannelCodec::append(out, call.arguments);
    return out;
}

MethodCall MethodChannel::decodeCall(const QByteArray &message) {
    qsizetype offset = 0;
    MethodCall call;
    call.method = readText(message, offset, "method name");
    call.arguments = ChannelCodec::read(message, offset);
    // Both reads must have used up the message exactly; leftover bytes mean the sender used
    // another layout.
    if (offset != message.size())
        throw ChannelCodecError("trailing bytes after the call");
    return call;
}

QByteArray MethodChannel::encodeResponse(const MethodResponse &response) {
    QByteArray out;
    switch (response.kind()) {
    case MethodResponse::Kind::Success:
        out.append(SuccessEnvelope);
        ChannelCodec::append(out, response.value());
        break;
    case MethodResponse::Kind::Error:
        out.append(ErrorEnvelope);
        ChannelCodec::append(out, response.error().code);
        ChannelCodec::append(out, response.error().message);
        ChannelCodec::append(out, response.error().details);
        break;
    // Adds nothing, so the result is empty. The other kinds have at least their envelope byte, so
    // a success with a null value cannot be confused with this one.
    case MethodResponse::Kind::NotImplemented:
        break;
    }
    return out;
}

MethodResponse MethodChannel::decodeResponse(const QByteArray &reply) {
    // Has to come before the look at reply[0], which needs at least one byte.
    if (reply.isEmpty())
        return MethodResponse::notImplemented();
    // Starts behind the envelope byte. An error reply then moves it over three values, code,
    // message and details, and it must end at reply.size(). A first byte of 2 matches neither
    // envelope and throws.
    qsizetype offset = 1;
    MethodResponse response;
    if (reply[0] == SuccessEnvelope) {
        response = MethodResponse::success(ChannelCodec::read(reply, offset));
    } else if (reply[0] == ErrorEnvelope) {
        ChannelError error;
        error.code = readText(reply, offset, "error code");
        error.message = readText(reply, offset, "error message");
        error.details = ChannelCodec::read(reply, offset);
        response = MethodResponse::failure(std::move(error));
    } else {
        throw ChannelCodecError("unknown reply envelope");
    }
    if (offset != reply.size())
        throw ChannelCodecError("trailing bytes after the reply");
    return response;
}
