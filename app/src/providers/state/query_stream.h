#pragma once

#include "common/stream.h"
#include "database/sql_layer.h"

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
