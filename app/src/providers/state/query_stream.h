#pragma once

#include "common/stream.h"
#include "database/sql_layer.h"
#include "providers/state/write_fence.h"

#include <memory>

// A watched query as a single-subscription stream: its first result and every result after a
// committed write to its tables. Cancelling the stream's subscription ends the watch.
template <typename R>
Stream<R> watchQuery(const Query<R> &query) {
    StreamController<R> controller(StreamMode::single);
    auto subscription = std::make_shared<WatchSubscription>(query.watch(
        [controller](const R &value) mutable { controller.add(value); },
        [controller](std::exception_ptr error) mutable { controller.addError(std::move(error)); }));
    controller.setOnCancel([subscription] { subscription->cancel(); });
    return controller.stream();
}

// The same, for the list of a cell that writes it optimistically: a result taken before one of the
// cell's writes ran never reaches the cell (see WriteFence). Results are handed on in the turn they
// arrive from the database, so no write can start between the fence's check and the cell's update.
template <typename R>
Stream<R> watchQuery(const Query<R> &query, const std::shared_ptr<WriteFence> &fence) {
    StreamController<R> controller(StreamMode::single, StreamDelivery::immediate);
    std::weak_ptr<WriteFence> weakFence = fence;
    auto subscription = std::make_shared<WatchSubscription>(query.watch(
        [controller, weakFence](const R &value) mutable {
            const std::shared_ptr<WriteFence> f = weakFence.lock();
            if (!f || f->admit())
                controller.add(value);
        },
        [controller](std::exception_ptr error) mutable { controller.addError(std::move(error)); }));
    fence->setReread([weak = std::weak_ptr<WatchSubscription>(subscription)] {
        if (const auto s = weak.lock())
            s->rerun();
    });
    controller.setOnCancel([subscription] { subscription->cancel(); });
    return controller.stream();
}
