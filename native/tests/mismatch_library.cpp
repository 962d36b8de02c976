// A stand-in library that exports the entry points with another interface identity, so the call
// layer's refusal of a library built for another interface can be tested.
#include "ostrel_native.h"
#include "ostrel_native_codec.h"

extern "C" uint64_t ostrel_native_identity(void) {
    return ostrel::native::kInterfaceIdentity ^ 1;
}

extern "C" void ostrel_native_set_post(OstrelNativePostFn, void *) {}

extern "C" void ostrel_native_call(uint64_t, int32_t, const uint8_t *, size_t) {}
