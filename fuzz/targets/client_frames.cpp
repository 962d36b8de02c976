// The client's side of the core link: a message of the native library (decoded by the call layer),
// then the socket server's frame (type byte and payload) and, for a data frame, the core's JSON
// message as the RPC client reads it: a response with its result records, or an event callback
// whose events are read as the event manager delivers them. Every catch below stands where the
// client catches: a malformed message is logged and dropped, never fatal.
#include "common/common_print.h"
#include "core/core_event_manager.h"
#include "core/core_method.h"
#include "core/ipc_core_transport.h"
#include "models/core_messages.h"
#include "models/runtime.h"
#include "native_bridge/native_types.h"

#include "../fuzz_support.h"

namespace {

template <typename R>
void readRecord(const Json &json) {
    try {
        (void)R::fromJson(json).toJson();
    } catch (const std::exception &) {
    }
}

void readEvent(const CoreEvent &event) {
    const Json data = event.data.value_or(Json());
    switch (event.type) {
    case CoreEventType::log: readRecord<Log>(data); return;
    case CoreEventType::delay: readRecord<Delay>(data); return;
    case CoreEventType::request: readRecord<TrackerInfo>(data); return;
    default: return;
    }
}

void readCoreMessage(const QByteArray &payload) {
    try {
        const Json json = Json::parse(payload.cbegin(), payload.cend());
        if (!json.is_object())
            return;
        if (json.contains("method")) {
            const CoreMethodCall call = CoreMethodCall::fromJson(json);
            if (call.method == CoreMethod::message)
                for (const CoreEvent &event : coreEventsFromData(call.arguments))
                    readEvent(event);
            return;
        }
        const CoreMethodResponse response = CoreMethodResponse::fromJson(json);
        const Json &result = response.result;
        if (result.is_object()) {
            readRecord<Traffic>(result);
            readRecord<ProxiesData>(result);
            readRecord<ExternalProvider>(result);
            readRecord<Delay>(result);
        } else if (result.is_array()) {
            for (const Json &element : result)
                if (element.is_object())
                    readRecord<ExternalProvider>(element);
        }
    } catch (const std::exception &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        commonPrint().setConsole([](const QString &) {});
        return true;
    }();
    (void)quiet;
    const QByteArray input = fuzzBytes(data, size);

    // The native library's messages, as each kind of answer is decoded.
    try { (void)NativeCodec::decodeText(input); } catch (const std::exception &) {}
    try { (void)NativeCodec::decodeUInt32(input); } catch (const std::exception &) {}
    try { (void)NativeCodec::decodeHotKeyFailures(input); } catch (const std::exception &) {}
    QByteArray frame;
    try {
        frame = NativeCodec::decodeBytes(input);
    } catch (const std::exception &) {
        frame = input; // reach the frame reading with the raw bytes as well
    }

    if (frame.isEmpty())
        return 0;
    const QByteArray payload = frame.mid(1);
    switch (quint8(frame[0])) {
    case 1:
        (void)IPCCoreTransport::decodeConnectedProcessId(payload);
        break;
    case 3:
        readCoreMessage(payload);
        break;
    case 4:
        (void)QString::fromUtf8(payload);
        break;
    default:
        readCoreMessage(frame); // a bare JSON message reaches the message reading too
        break;
    }
    return 0;
}
