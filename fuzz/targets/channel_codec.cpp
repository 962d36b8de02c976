// The value codec of the host-App channels and the method-call envelopes built on it. A decoded
// value re-encodes to bytes that decode to the same encoding (non-minimal sizes may differ from
// the input; the value may not).
#include "channel/channel_codec.h"
#include "channel/method_channel.h"

#include "../fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzBytes(data, size);
    try {
        const ChannelValue value = ChannelCodec::decode(input);
        const QByteArray encoded = ChannelCodec::encode(value);
        FUZZ_CHECK(ChannelCodec::encode(ChannelCodec::decode(encoded)) == encoded);
    } catch (const ChannelCodecError &) {
    }
    try {
        const MethodCall call = MethodChannel::decodeCall(input);
        const QByteArray encoded = MethodChannel::encodeCall(call);
        FUZZ_CHECK(MethodChannel::encodeCall(MethodChannel::decodeCall(encoded)) == encoded);
    } catch (const ChannelCodecError &) {
    }
    try {
        const MethodResponse response = MethodChannel::decodeResponse(input);
        const QByteArray encoded = MethodChannel::encodeResponse(response);
        FUZZ_CHECK(MethodChannel::encodeResponse(MethodChannel::decodeResponse(encoded)) == encoded);
    } catch (const ChannelCodecError &) {
    }
    return 0;
}
