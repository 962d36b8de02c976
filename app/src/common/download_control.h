#pragma once

#include "common/cancel_token.h"

#include <QtGlobal>

#include <functional>

// What the caller of a download can follow and do: its progress as the body arrives (bytes so far,
// the announced total or -1), and cancelling it.
struct DownloadControl {
    CancelToken cancel;
    std::function<void(qint64 received, qint64 total)> onProgress;
};
