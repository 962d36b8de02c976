/*
 * Runs the client's requests against the engine and sends back their answers, with engine events
 * going out through the outbox. handleMessage counts a request, then queues it behind a running
 * setupConfig or passes it to dispatch, which finds the handler in the table filled by
 * registerMethods and gives it a Reply. Completing the Reply gives back the request's slot and
 * sends the frame through answer, queued events first. A request counted on entry must reach
 * answered exactly once: a missed call would in time hold the link for good or use up the
 * long-running slots.
 */
#include "control_handler.h"

#include "control_channel.h"
#include "core_engine.h"
#include "core_log.h"
#include "frame_codec.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <limits>

namespace {

// The request id as text: texts stay, numbers are written in decimal.
bool idText(const Json &message, QString &out) {
    const auto it = message.find("id");
    // A null id counts as no id, the same as a missing one.
    if (it == message.end() || it->is_null())
        return false;
    // Booleans are excluded here because jsonScalarText alone does not rule them out; out may
    // already be written when this returns false, so callers must go by the return value.
    return jsonScalarText(*it, out) && !it->is_boolean();
}

// Stricter than jsonScalarText: a number is refused rather than turned into text, so a path or
// provider name has to arrive as a JSON string.
bool argText(const Json &arguments, QString &out) {
    if (arguments.is_string()) {
        out = jsonText(arguments);
        return true;
    }
    return false;
}

} // namespace

ControlHandler::ControlHandler(ControlChannel *channel, CoreEngine *engine, TestHooks hooks, QObject *parent)
    : QObject(parent), _channel(channel), _engine(engine), _hooks(std::move(hooks)),
      _outbox({[channel] { return channel->backlog(); }, [channel](const QByteArray &payload) { return channel->sendPayload(payload); }}) {
    registerMethods();
    connect(engine, &CoreEngine::coreEvent, this, &ControlHandler::sendEvent);
    // The record is spliced in as it is, so it must already be one complete JSON value; the flag
    // matches the one sendEvent sets for "request" events.
    connect(engine, &CoreEngine::connectionFinished, this,
            [this](const QByteArray &record) { _outbox.add("{\"type\":\"request\",\"data\":" + record + '}', true); });
    // Qt calls slots in the order they were connected, so queued events use the freed room before
    // waiting requests add new answers.
    connect(channel, &ControlChannel::drained, &_outbox, &EventOutbox::flush);
    connect(channel, &ControlChannel::drained, this, &ControlHandler::drainWaiting);
    // Requests in _waiting are counted too, so a long setupConfig with 64 short requests behind it
    // also stops the link from taking more.
    channel->setHold([this] { return _unanswered >= kMaxUnanswered; });
}

// Gives back the slot taken in handleMessage. longRunning must be what isLongRunning said there,
// or the wrong counter goes down.
void ControlHandler::answered(bool longRunning) {
    if (longRunning) {
        --_longRunning;
        return;
    }
    // Compares the count before the decrement: going from 64 to 63 lifts the hold and wakes the
    // link, while going from 63 to 62 needs no wake-up as the link was not held.
    if (_unanswered-- >= kMaxUnanswered) {
        QPointer<ControlChannel> channel = _channel;
        // Resuming from the event loop lets the current answer be written first and keeps the link
        // from being re-entered while it may still be handing over a message.
        QTimer::singleShot(0, this, [channel] {
            if (channel)
                channel->resume();
        });
    }
}

// Wraps the data as {"type", "data"} and queues it; nothing is written to the channel directly, so
// events keep their order with those already in the outbox.
void ControlHandler::sendEvent(const QString &type, const Json &data) {
    Json event = Json::object();
    event["type"] = toStd(type);
    event["data"] = data;
    _outbox.add(jsonBytes(event), type == QLatin1String("log") || type == QLatin1String("request"));
}

// Last step for answers built in dispatch and refuse. The test hook can postpone a method's
// answer, in which case answers to later requests may overtake it.
void ControlHandler::answer(const QString &id, const QString &method, QByteArray frame) {
    const int delay = _hooks.answerDelayFor(method);
    QPointer<ControlChannel> channel = _channel;
    QPointer<EventOutbox> outbox = &_outbox;
    // The closure owns the frame and holds guarded pointers, since with a delay it runs after this
    // call has returned.
    auto send = [channel, outbox, id, frame = std::move(frame)]() mutable {
        if (!channel)
            return;
        // Events raised before the answer go first.
        if (outbox)
            outbox->flush();
        // An empty frame, left when sealing failed, also ends up here and is replaced by the small
        // error below.
        if (!channel->sendFrame(frame)) {
            // Too large to frame: the caller still gets an answer.
            Json error = Json::object();
            error["id"] = toStd(id);
            error["result"] = nullptr;
            error["error"] = {{"code", "message_too_large"},
                              {"message", "the answer exceeds the message size limit"},
                              {"details", nullptr}};
            channel->send(error);
        }
    };
    // With this as the timer's context, a delayed answer is dropped if the handler is destroyed
    // first.
    if (delay > 0)
        QTimer::singleShot(delay, this, std::move(send));
    else
        send();
}

// Such a frame never took a slot in handleMessage, so answered is not called; the error goes
// straight to the channel, without the outbox flush or the test delay.
void ControlHandler::handleRefused(const Json &rawId, const QString &error) {
    QString id;
    // The bare id is wrapped in an object so that idText applies the same rules as for an ordinary
    // request.
    const bool hasId = idText(Json{{"id", rawId}}, id);
    Json out = Json::object();
    // An id that cannot be used is sent as null, so the client still learns that a message was
    // refused.
    out["id"] = hasId ? Json(toStd(id)) : Json();
    out["result"] = nullptr;
    out["error"] = {{"code", "invalid_message"}, {"message", toStd(error)}, {"details", nullptr}};
    _channel->send(out);
}

void ControlHandler::handleMessage(const Json &message) {
    const auto methodIt = message.find("method");
    // A missing method becomes an empty name, which takes a short slot and is later answered as
    // unknown_method.
    const QString method = methodIt != message.end() ? jsonText(*methodIt) : QString();
    if (isLongRunning(method)) {
        // Checked before counting: with 256 running, the 257th is refused without taking a slot,
        // so refuse has none to give back.
        if (_longRunning >= kMaxLongRunning)
            return refuse(message, method, QStringLiteral("too_many_requests"),
                          QStringLiteral("%1: too many downloads, delay tests and geo updates are running; try again once some have finished")
                              .arg(method));
        // Counted before the request may be queued, so one waiting for a setup already uses up its
        // slot.
        ++_longRunning;
    } else {
        ++_unanswered;
    }
    // While a configuration is being read on its worker, requests that depend on it or change
    // engine state wait for it, in order (also while those that waited are still going out);
    // the rest are answered at once.
    if ((_setupRunning || !_waiting.empty()) && !independentOfSetup(method)) {
        // Keeps its slot while it waits. With a setup running, changeProxy stops here while a
        // later getTraffic is answered first, so the client has to match answers by id.
        _waiting.push_back(message);
        return;
    }
    dispatch(message, method);
}

// Methods not listed wait by default, unknown names included. setupConfig is not listed, so a
// second one queues behind the first and two never overlap.
bool ControlHandler::independentOfSetup(const QString &method) {
    static const QSet<QString> independent = {
        QStringLiteral("getIsInit"),       QStringLiteral("validateConfig"),   QStringLiteral("getConfig"),
        QStringLiteral("getTraffic"),      QStringLiteral("getTotalTraffic"),  QStringLiteral("resetTraffic"),
        QStringLiteral("getConnections"),  QStringLiteral("closeConnection"),  QStringLiteral("closeConnections"),
        QStringLiteral("resetConnections"), QStringLiteral("getMemory"),       QStringLiteral("forceGc"),
        QStringLiteral("startLog"),        QStringLiteral("stopLog"),          QStringLiteral("shutdown"),
        QStringLiteral("crash"),
    };
    return independent.contains(method);
}

// Asked once when a request is counted and again in dispatch when its slot is to be released, so
// the answer must depend on the name alone.
bool ControlHandler::isLongRunning(const QString &method) {
    static const QSet<QString> longRunning = {
        QStringLiteral("updateExternalProvider"),
        QStringLiteral("asyncTestDelay"),
        QStringLiteral("updateGeoData"),
    };
    return longRunning.contains(method);
}

// For requests that were never counted: it must not call answered, and using it after counting
// would leak a slot.
void ControlHandler::refuse(const Json &message, const QString &method, const QString &code, const QString &text) {
    QString id;
    if (!idText(message, id))
        return;
    Json out = Json::object();
    out["id"] = toStd(id);
    out["result"] = nullptr;
    out["error"] = {{"code", toStd(code)}, {"message", toStd(text)}, {"details", nullptr}};
    answer(id, method, FrameCodec::encode(jsonBytes(out)));
}

void ControlHandler::setupFinished() {
    // Cleared before draining, as the drain loop stops at once while the flag is set.
    _setupRunning = false;
    drainWaiting();
}

void ControlHandler::drainWaiting() {
    // A dispatched setupConfig may finish within its own call and come back here through
    // setupFinished; the outer loop then carries on, so requests keep their order and calls do not
    // nest.
    if (_draining)
        return;
    _draining = true;
    // Answers that the client does not read stop the drain as they stop the link (drained goes on).
    while (!_setupRunning && !_waiting.empty() && _channel->backlog() < ControlChannel::kAnswerBacklog) {
        // Taken out of the queue before dispatch, since handlers read their arguments from this
        // object and the queue may change meanwhile. With changeProxy, setupConfig and getProxies
        // waiting, the first two are dispatched and getProxies stays until the setup has finished.
        const Json message = std::move(_waiting.front());
        _waiting.pop_front();
        const auto methodIt = message.find("method");
        dispatch(message, methodIt != message.end() ? jsonText(*methodIt) : QString());
    }
    _draining = false;
}

// Builds the Reply and runs the handler. The three reply closures and the missing-id branch are
// the places that release the slot.
void ControlHandler::dispatch(const Json &message, const QString &method) {
    const bool longRunning = isLongRunning(method);
    QString id;
    // Without an id no answer could be matched, so the method is not run at all; the slot still
    // has to be given back.
    if (!idText(message, id)) {
        coreLog().warning(QStringLiteral("request without an id dropped"));
        answered(longRunning);
        return;
    }
    // The arguments are read in place, never copied.
    static const Json noArguments;
    // Missing arguments reach the handler as null. The reference is good only during the handler
    // call: anything needed in a later callback must be copied.
    const auto argumentsIt = message.find("arguments");
    const Json &arguments = argumentsIt != message.end() ? *argumentsIt : noArguments;
    // Shared by the three closures and by all copies of the Reply, so the first completion wins
    // and later ones do nothing.
    auto done = std::make_shared<bool>(false);
    Reply reply;
    reply.result = [this, id, method, done, longRunning](Json result) {
        if (*done)
            return;
        *done = true;
        // Releasing the slot before sending is fine because the link is resumed from the event
        // loop, not from within this call.
        answered(longRunning);
        Json out = Json::object();
        out["id"] = toStd(id);
        out["result"] = std::move(result);
        out["error"] = nullptr;
        answer(id, method, FrameCodec::encode(jsonBytes(out)));
    };
    // Builds the whole frame in one buffer. The writer runs before this returns, so it may refer
    // to engine state without copying it.
    reply.resultText = [this, id, method, done, longRunning](const std::function<void(QByteArray &)> &writer) {
        if (*done)
            return;
        *done = true;
        answered(longRunning);
        // Keeps four bytes free at the front for the length prefix, which avoids moving a large
        // text afterwards.
        QByteArray frame(4, '\0');
        // The id goes through jsonBytes to be quoted and escaped: id 7 gives
        // {"id":"7","result":...,"error":null}.
        frame += "{\"id\":" + jsonBytes(Json(toStd(id))) + ",\"result\":";
        // Must append exactly one JSON value; the text is not checked, and anything else would
        // break the whole answer.
        writer(frame);
        frame += ",\"error\":null}";
        // An oversized result is thrown away here, and answer sends message_too_large in its
        // place.
        if (!FrameCodec::seal(frame))
            frame.clear();
        answer(id, method, std::move(frame));
    };
    reply.error = [this, id, method, done, longRunning](const QString &code, const QString &text) {
        if (*done)
            return;
        *done = true;
        answered(longRunning);
        Json out = Json::object();
        out["id"] = toStd(id);
        out["result"] = nullptr;
        out["error"] = {{"code", toStd(code)}, {"message", toStd(text)}, {"details", nullptr}};
        answer(id, method, FrameCodec::encode(jsonBytes(out)));
    };
    const auto handler = _methods.find(method);
    if (handler == _methods.end()) {
        reply.error(QStringLiteral("unknown_method"), QStringLiteral("Unknown method: %1").arg(method));
        return;
    }
    // Covers what the handler throws during this call, not what a callback throws later.
    try {
        (*handler)(arguments, reply);
    } catch (const std::exception &e) {
        // Has no effect if the handler had already replied before it threw, as done is then set.
        reply.error(QStringLiteral("internal_error"), QString::fromUtf8(e.what()));
    }
}

// Each handler must complete its Reply once on every path, at once or from a callback that holds a
// copy of it. Many engine calls report failure as a text in the result, so a client has to look at
// the result as well as at error.
void ControlHandler::registerMethods() {
    CoreEngine *engine = _engine;
    auto badArguments = [](const Reply &reply, const QString &what) {
        reply.error(QStringLiteral("invalid_arguments"), what);
    };

    _methods[QStringLiteral("message")] = [badArguments](const Json &, const Reply &reply) {
        badArguments(reply, QStringLiteral("message is an event of the core, not a request"));
    };
    _methods[QStringLiteral("initDravo")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString home;
        // is_object comes first because value() throws on anything that is not an object.
        if (!args.is_object() || !jsonScalarText(args.value("home-dir", Json()), home) || home.isEmpty())
            return badArguments(reply, QStringLiteral("initDravo needs {\"home-dir\", \"version\"}"));
        // Stays 0 when the version is missing or not a number; only a number that does not fit is
        // refused.
        qint64 version = 0;
        const auto versionIt = args.find("version");
        if (versionIt != args.end() && versionIt->is_number()) {
            // Keeps the cast to int below from changing the value: 3000000000 is above 2147483647
            // and is refused.
            if (jsonIntRead(*versionIt, version) != IntRead::Ok || version < 0 || version > std::numeric_limits<int>::max())
                return badArguments(reply, QStringLiteral("initDravo: 'version' is out of range"));
        }
        QString error;
        if (!engine->init(home, int(version), &error))
            return reply.error(QStringLiteral("init_failed"), error);
        reply.result(true);
    };
    _methods[QStringLiteral("getIsInit")] = [engine](const Json &, const Reply &reply) { reply.result(engine->isInit()); };
    _methods[QStringLiteral("forceGc")] = [engine](const Json &, const Reply &reply) {
        engine->forceGc();
        reply.result(true);
    };
    _methods[QStringLiteral("shutdown")] = [this](const Json &, const Reply &reply) {
        reply.result(true);
        // The exit is signalled from the event loop, after this handler has returned and its
        // answer has been handed on.
        QTimer::singleShot(0, this, [this] { Q_EMIT exitRequested(0); });
    };
    _methods[QStringLiteral("crash")] = [this](const Json &, const Reply &reply) {
        reply.result(true);
        // Queued after the answer, so the client sees its request succeed before the crash event;
        // exit code 2 tells this end apart from a shutdown.
        sendEvent(QStringLiteral("crash"), Json("crash requested by the client"));
        QTimer::singleShot(0, this, [this] { Q_EMIT exitRequested(2); });
    };
    _methods[QStringLiteral("validateConfig")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString path;
        if (!argText(args, path))
            return badArguments(reply, QStringLiteral("validateConfig needs a file path"));
        // The callback copies reply, which keeps the request answerable after this handler
        // returns. The error text is itself the result, so an invalid file is not a failed
        // request.
        engine->validateConfigFile(path, [reply](const QString &error) { reply.result(toStd(error)); });
    };
    _methods[QStringLiteral("getConfig")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString path;
        if (!argText(args, path))
            return badArguments(reply, QStringLiteral("getConfig needs a file path"));
        // Unlike validateConfig, an error text here fails the request, since there is no
        // configuration to return.
        engine->readConfigFile(path, [reply](Json config, const QString &error) {
            if (!error.isEmpty())
                return reply.error(QStringLiteral("invalid_config"), error);
            reply.result(std::move(config));
        });
    };
    _methods[QStringLiteral("setupConfig")] = [this, engine](const Json &args, const Reply &reply) {
        // Set before the engine is called, because the callback may already run inside that call
        // and clear it again.
        _setupRunning = true;
        // Tells the catch block whether the callback ran. By then the drain may have started
        // another setup, whose flag must not be cleared.
        auto finished = std::make_shared<bool>(false);
        try {
            engine->setupConfig(args, [this, reply, finished](const QString &error) {
                *finished = true;
                // Replies before the queue is released, so this answer is handed on ahead of those
                // of the requests that waited for it.
                reply.result(toStd(error));
                setupFinished();
            });
        } catch (...) {
            if (!*finished)
                setupFinished();  // nothing will finish it: the waiting requests go on
            // Passed on so that dispatch can answer with internal_error.
            throw;
        }
    };
    _methods[QStringLiteral("updateConfig")] = [engine, badArguments](const Json &args, const Reply &reply) {
        if (!args.is_object())
            return badArguments(reply, QStringLiteral("updateConfig needs an object"));
        reply.result(toStd(engine->updateConfig(args)));
    };
    _methods[QStringLiteral("updateDns")] = [](const Json &, const Reply &reply) { reply.result(""); };
    _methods[QStringLiteral("getProxies")] = [engine](const Json &, const Reply &reply) {
        // Written as text into the frame, since the list can be large; getConnections does the
        // same.
        reply.resultText([engine](QByteArray &out) { engine->writeProxies(out); });
    };
    _methods[QStringLiteral("changeProxy")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString group, proxy;
        if (!args.is_object() || !jsonScalarText(args.value("group-name", Json()), group))
            return badArguments(reply, QStringLiteral("changeProxy needs {\"group-name\", \"proxy-name\"}"));
        // The proxy is optional: when it is missing, the engine is given an empty name.
        jsonScalarText(args.value("proxy-name", Json("")), proxy);
        reply.result(toStd(engine->changeProxy(group, proxy)));
    };
    _methods[QStringLiteral("asyncTestDelay")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString name, url;
        if (!args.is_object() || !jsonScalarText(args.value("proxy-name", Json()), name))
            return badArguments(reply, QStringLiteral("asyncTestDelay needs {\"proxy-name\", \"timeout\", \"test-url\"}"));
        jsonScalarText(args.value("test-url", Json("")), url);
        qint64 timeout = 5000;
        jsonInt(args.value("timeout", Json(5000)), timeout);
        // Limits the timeout to between 1 and 60000, so 0 becomes 1 and 90000 becomes 60000; this
        // bounds the value before the cast to int.
        engine->testDelay(name, url, int(qBound<qint64>(qint64(1), timeout, qint64(60000))), [reply](const Json &delay) { reply.result(delay); });
    };
    _methods[QStringLiteral("getTraffic")] = [engine](const Json &args, const Reply &reply) {
        // The argument is a bare boolean, not an object, and counts as false when missing.
        reply.result(engine->traffic(jsonBool(args, false)));
    };
    _methods[QStringLiteral("getTotalTraffic")] = [engine](const Json &args, const Reply &reply) {
        reply.result(engine->totalTraffic(jsonBool(args, false)));
    };
    _methods[QStringLiteral("resetTraffic")] = [engine](const Json &, const Reply &reply) {
        engine->resetTraffic();
        reply.result(true);
    };
    _methods[QStringLiteral("getConnections")] = [engine](const Json &, const Reply &reply) {
        reply.resultText([engine](QByteArray &out) { engine->writeConnections(out); });
    };
    _methods[QStringLiteral("closeConnection")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString id;
        // Takes any scalar jsonScalarText can read, so an id sent as a number works too.
        if (!jsonScalarText(args, id))
            return badArguments(reply, QStringLiteral("closeConnection needs a connection id"));
        reply.result(engine->closeConnection(id));
    };
    _methods[QStringLiteral("closeConnections")] = [engine](const Json &, const Reply &reply) {
        engine->closeAllConnections();
        reply.result(true);
    };
    _methods[QStringLiteral("resetConnections")] = [engine](const Json &, const Reply &reply) {
        engine->closeAllConnections();
        reply.result(true);
    };
    _methods[QStringLiteral("getExternalProviders")] = [engine](const Json &, const Reply &reply) {
        reply.result(engine->providers());
    };
    _methods[QStringLiteral("getExternalProvider")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString name;
        if (!argText(args, name))
            return badArguments(reply, QStringLiteral("getExternalProvider needs a provider name"));
        reply.result(engine->provider(name));
    };
    _methods[QStringLiteral("updateExternalProvider")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString name;
        if (!argText(args, name))
            return badArguments(reply, QStringLiteral("updateExternalProvider needs a provider name"));
        // The long-running slot stays taken until this callback runs.
        engine->updateProvider(name, [reply](const QString &error) { reply.result(toStd(error)); });
    };
    _methods[QStringLiteral("sideLoadExternalProvider")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString name, data;
        // The provider's content travels inside the request itself, so this completes at once and
        // counts as a short request.
        if (!args.is_object() || !jsonScalarText(args.value("providerName", Json()), name) ||
            !jsonScalarText(args.value("data", Json()), data))
            return badArguments(reply, QStringLiteral("sideLoadExternalProvider needs {\"providerName\", \"data\"}"));
        reply.result(toStd(engine->sideLoadProvider(name, data)));
    };
    _methods[QStringLiteral("updateGeoData")] = [engine, badArguments](const Json &args, const Reply &reply) {
        QString type;
        // Accepts the name as a bare value or in an object, where "geo-type" is preferred and
        // "type" is used when that key is absent.
        if (!jsonScalarText(args, type)) {
            if (args.is_object())
                jsonScalarText(args.value("geo-type", args.value("type", Json())), type);
        }
        // One check for all the ways to end up without a name, an empty string included.
        if (type.isEmpty())
            return badArguments(reply, QStringLiteral("updateGeoData needs a geo database name"));
        engine->updateGeo(type, [reply](const QString &error) { reply.result(toStd(error)); });
    };
    _methods[QStringLiteral("startLog")] = [](const Json &, const Reply &reply) {
        // Switches the logger shared by the whole process, so it needs neither the engine nor a
        // finished setup.
        coreLog().setStreaming(true);
        reply.result(true);
    };
    _methods[QStringLiteral("stopLog")] = [](const Json &, const Reply &reply) {
        coreLog().setStreaming(false);
        reply.result(true);
    };
    _methods[QStringLiteral("startListener")] = [engine](const Json &, const Reply &reply) {
        reply.result(engine->startListener());
    };
    _methods[QStringLiteral("stopListener")] = [engine](const Json &, const Reply &reply) {
        reply.result(engine->stopListener());
    };
    _methods[QStringLiteral("getMemory")] = [engine](const Json &, const Reply &reply) { reply.result(engine->memory()); };
    _methods[QStringLiteral("clearEffect")] = [engine, badArguments](const Json &args, const Reply &reply) {
        qint64 id = 0;
        // Needs an integer id; there is no default, so a missing argument cannot clear some other
        // profile.
        if (!jsonInt(args, id))
            return badArguments(reply, QStringLiteral("clearEffect needs a profile id"));
        reply.result(toStd(engine->clearEffect(id)));
    };
}
