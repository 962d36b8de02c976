/*
 * Holds one process-wide handler pointer; install it before coreHandlerProvider is first read,
 * because the keep-alive cell doesn't watch later changes.
 */
#include "providers/core_handler.h"

namespace {
CoreHandler *installedHandler = nullptr;
} // namespace

void setCoreHandler(CoreHandler *handler) {
    installedHandler = handler;
}

const Cell<CoreHandler *> coreHandlerProvider =
    derivedCell<CoreHandler *>("coreHandlerProvider", Lifetime::keepAlive, [](Ref &) {
        // Failing here gives a clear error instead of a null pointer reaching callers.
        if (!installedHandler)
            throw StateError(QStringLiteral("no core controller is installed"));
        return installedHandler;
    });
