#pragma once

#include "event_outbox.h"
#include "json_util.h"
#include "test_hooks.h"

#include <QHash>
#include <QObject>
#include <deque>
#include <functional>

class ControlChannel;
class CoreEngine;

// Answers the client's requests: one {"id", "result", "error"} per {"id", "method", "arguments"},
// the id echoed as text; pushes the engine's events as {"method": "message", "arguments": event}.
class ControlHandler : public QObject {
    Q_OBJECT

public:
    // Completes one request: a result, or an error with code and message.
    struct Reply {
        std::function<void(Json)> result;
        // A result written as JSON text straight into the answer's frame (large answers skip
        // the JSON tree and further copies): the writer appends the result's text.
        std::function<void(const std::function<void(QByteArray &)> &writer)> resultText;
        std::function<void(const QString &code, const QString &message)> error;
    };
    using Handler = std::function<void(const Json &arguments, const Reply &reply)>;
    // Short requests (state, configuration, shutdown) taken but not answered yet (waiting or being
    // worked on) beyond which the link takes no more until some are answered: their answers are
    // bounded as well as those already written.
    static constexpr int kMaxUnanswered = 64;
    // Long-running requests (downloads, delay tests, geo updates) may wait on a server for their
    // whole timeout, so they never hold the link: beyond this many at once, one is answered with
    // an error straight away.
    static constexpr int kMaxLongRunning = 256;

    ControlHandler(ControlChannel *channel, CoreEngine *engine, TestHooks hooks, QObject *parent = nullptr);

    void handleMessage(const Json &message);
    // Answers a frame that could not be read as a request (see ControlChannel::messageRefused).
    void handleRefused(const Json &id, const QString &error);
    void sendEvent(const QString &type, const Json &data);
    // Sends the events still queued (before the process ends).
    void flushEvents() { _outbox.flush(); }

Q_SIGNALS:
    // The client asked the core to end (shutdown) or to fail on purpose (crash).
    void exitRequested(int code);

private:
    void registerMethods();
    void dispatch(const Json &message, const QString &method);
    void setupFinished();
    // Dispatches the requests that waited for a configuration, while the client keeps up.
    void drainWaiting();
    void answered(bool longRunning);
    static bool independentOfSetup(const QString &method);
    static bool isLongRunning(const QString &method);
    // Answers a request with an error without handling it (no id: dropped).
    void refuse(const Json &message, const QString &method, const QString &code, const QString &text);
    // frame: the answer, sealed; empty when it was too large to frame.
    void answer(const QString &id, const QString &method, QByteArray frame);

    ControlChannel *_channel;
    CoreEngine *_engine;
    TestHooks _hooks;
    QHash<QString, Handler> _methods;
    bool _setupRunning = false;
    bool _draining = false;
    std::deque<Json> _waiting;
    int _unanswered = 0;
    int _longRunning = 0;
    EventOutbox _outbox;
};
