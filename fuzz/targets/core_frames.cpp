// The bundled core's side of the control socket: length-prefixed frames arriving in pieces, each
// payload read as a JSON request and answered by the control handler. The first byte of the input
// sets the size of the pieces; the rest is the byte stream from the socket.
// Requests whose methods touch files, the network or the process (init, configuration files,
// listeners, downloads, exit) are left out: their parsing of arguments is reached through the
// profile target and the core's own tests.
#include "control_channel.h"
#include "control_handler.h"
#include "core_engine.h"
#include "core_log.h"
#include "frame_codec.h"

#include "../fuzz_support.h"

#include <QSet>

namespace {

bool allowed(const Json &message) {
    static const QSet<QString> excluded = {
        QStringLiteral("initDravo"),     QStringLiteral("shutdown"),         QStringLiteral("crash"),
        QStringLiteral("validateConfig"), QStringLiteral("getConfig"),       QStringLiteral("setupConfig"),
        QStringLiteral("updateConfig"),  QStringLiteral("asyncTestDelay"),   QStringLiteral("updateExternalProvider"),
        QStringLiteral("sideLoadExternalProvider"), QStringLiteral("updateGeoData"), QStringLiteral("startListener"),
        QStringLiteral("stopListener"),  QStringLiteral("startLog"),         QStringLiteral("clearEffect"),
    };
    const auto it = message.find("method");
    return it == message.end() || !it->is_string() || !excluded.contains(jsonText(*it));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // Made once and kept to the end of the process. The channel is never connected: answers are
    // built and then dropped.
    static auto *channel = new ControlChannel;
    static auto *engine = new CoreEngine;
    static auto *handler = new ControlHandler(channel, engine, TestHooks{});
    static const bool quiet = [] {
        coreLog().setSink({});
        return true;
    }();
    (void)quiet;

    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArray stream = fuzzBytes(data + 1, size - 1);
    FrameCodec codec;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        for (const FrameCodec::Item &item : codec.feed(stream.mid(at, piece))) {
            if (!item.error.isEmpty())
                continue;
            Json message;
            try {
                message = Json::parse(item.payload.constBegin(), item.payload.constEnd());
            } catch (const std::exception &) {
                continue;
            }
            if (message.is_object() && allowed(message))
                handler->handleMessage(message);
        }
    }
    // A payload framed by the core's encoder comes back whole.
    const QByteArray frame = FrameCodec::encode(stream);
    FrameCodec check;
    const QList<FrameCodec::Item> items = check.feed(frame);
    FUZZ_CHECK(items.size() == 1 && items[0].payload == stream);
    return 0;
}
