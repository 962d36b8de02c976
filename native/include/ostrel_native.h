/* C interface of the native support library (libostrel_native).
 *
 * The application loads the library by name from its executable's folder, checks the identity
 * value, installs one post-back callback and then issues calls through a single entry point.
 * Arguments, results, stream items and errors travel in the byte codec of ostrel_native_codec.h.
 *
 * Every call returns at once; its outcome comes back later through the post-back callback, from
 * one of the library's own threads. The library posts the outcomes of one subsystem (socket
 * server, hotkeys, scripts) in the order they happen.
 */
#ifndef OSTREL_NATIVE_H
#define OSTREL_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(OSTREL_NATIVE_BUILDING)
#define OSTREL_NATIVE_API __attribute__((visibility("default")))
#else
#define OSTREL_NATIVE_API
#endif

/* What a post carries. */
enum OstrelNativePostKind {
    OSTREL_POST_RESULT = 0,       /* handle = call id; data = the encoded result (empty for none) */
    OSTREL_POST_ERROR = 1,        /* handle = call id; data = the error as an encoded text */
    OSTREL_POST_ITEM = 2,         /* handle = stream handle; data = one encoded stream item */
    OSTREL_POST_STREAM_ERROR = 3, /* handle = stream handle; data = the error as an encoded text */
    OSTREL_POST_END = 4           /* handle = stream handle; data empty: the stream has ended */
};

/* Answer of the post-back callback. */
enum OstrelNativePostAnswer {
    OSTREL_POST_ACCEPTED = 0,
    OSTREL_POST_UNLISTENED = 1 /* nobody listens to that stream any more: stop posting to it */
};

/* Called from the library's threads; must copy the data before returning and must not block. */
typedef int32_t (*OstrelNativePostFn)(void *context, uint64_t handle, int32_t kind, const uint8_t *data,
                                      size_t length);

/* The identity of the interface the library was built with (ostrel::native::kInterfaceIdentity). */
OSTREL_NATIVE_API uint64_t ostrel_native_identity(void);

/* Installs the post-back callback; set once before the first call. */
OSTREL_NATIVE_API void ostrel_native_set_post(OstrelNativePostFn post, void *context);

/* Starts operation `operation` (ostrel::native::Operation) with the encoded arguments. `call` is the
 * caller's id for the call; its result or error is posted under that id. Stream handles are part
 * of the arguments. The library copies the arguments before returning. */
OSTREL_NATIVE_API void ostrel_native_call(uint64_t call, int32_t operation, const uint8_t *args, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* OSTREL_NATIVE_H */
