#pragma once

#include "common/errors.h"
#include "providers/cells.h"
#include "providers/state/query_stream.h"

#include <functional>
#include <memory>

// Optimistic writes of database-backed lists: the cell shows the next list at once, then the
// database is written; when the write fails, the cell goes back to the list it held before, but
// only while nothing has set the cell since (a later write or a newer list from the database is
// never undone; the node's set counter tells). While a write is in flight, the readings of the
// database taken before it ran are held back by the cell's WriteFence, so a list the user has just
// changed never goes back to an older one.

using PersistFunction = std::function<QCoro::Task<void>()>;

// The shared steps of the optimistic writes, used by OptimisticMixin and by Profiles.
class OptimisticWrites {
public:
    // The five steps of an optimistic write: apply the next list, run the persist function and, when
    // it fails, apply the previous list if nothing has set the cell since (setCount unchanged), then
    // fail with the same error. setCount and apply are used after the write only while the token is
    // live. The fence counts the write as in flight from before the list is applied until the
    // persist function has ended.
    template <typename T>
    static QCoro::Task<void> _persistOptimistically(T previous, T next, std::function<quint64()> setCount,
                                                    std::function<void(T)> apply, LiveToken token,
                                                    PersistFunction persist, std::shared_ptr<WriteFence> fence) {
        fence->begin();
        try {
            apply(std::move(next));
        } catch (...) {
            fence->end();
            throw;
        }
        const quint64 mine = setCount();
        std::exception_ptr failure;
        try {
            QCoro::Task<void> task = persist();
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        fence->end();
        if (!failure)
            co_return;
        if (token.isLive() && setCount() == mine)
            apply(std::move(previous));
        std::rethrow_exception(failure);
    }

    // Logs "Optimistic database write failed: <compact error>, <stack>" at warning level and shows the
    // localised databaseWriteFailedTip as an error notice.
    static void _reportOptimisticFailure(const std::exception_ptr &error);

    // Runs a fire-and-forget write to its end and reports its failure.
    static QCoro::Task<> _reportFailureOf(QCoro::Task<void> task);
};

// An asynchronous cell holding a list (T) with optimistic writes and the list comparison of the
// notification rule: listeners hear of a new state only when its list differs element by element
// (a state without a list counts as absent; two states without a list differ by their status).
template <typename T>
class OptimisticMixin : public AsyncNotifier<T>, protected OptimisticWrites {
public:
    // The loaded list, or an empty one while the cell holds none.
    T value() const {
        const T *list = this->state().valueOrNull();
        return list ? *list : T{};
    }

    bool updateShouldNotify(const AsyncValue<T> &previous, const AsyncValue<T> &next) const override {
        if (previous.hasValue() || next.hasValue())
            return !(next.latest() == previous.latest());
        return previous.status() != next.status();
    }

    // Starts the write without waiting; a failure is reported by _reportOptimisticFailure.
    void optimistic(T next, PersistFunction persist) {
        _reportFailureOf(optimisticAsync(std::move(next), std::move(persist)));
    }

    // Completes when the database write has finished; on failure the cell has been rolled back (when
    // still the latest) and the result fails with the write's error. Nothing is reported.
    QCoro::Task<void> optimisticAsync(T next, PersistFunction persist) {
        return _persistOptimistically<T>(
            value(), std::move(next), [this] { return this->setCount(); },
            [this](T list) { this->setValue(std::move(list)); }, this->liveToken(), std::move(persist), _fence);
    }

protected:
    // The cell's watched query, as its build yields it: readings taken before one of the cell's own
    // writes ran never replace the list.
    template <typename R>
    Stream<R> watchOwnWrites(const Query<R> &query) {
        return watchQuery(query, _fence);
    }

    bool hasLoaded() const { return this->state().hasValue(); }

    // Completes once the cell has a list (or its first load failed), keeping the cell alive meanwhile:
    // a write before the first load works from the stored list, not from an empty one.
    QCoro::Task<void> whenLoaded() {
        KeepAlive keep = this->ref().keepAlive();
        auto &node = static_cast<cell_detail::AsyncNode<T> &>(*this->_node);
        while (keep.isLive()) {
            const AsyncValue<T> &state = this->state();
            if (state.hasValue() || state.isFailed())
                co_return;
            SharedFuture<void> settled = node.settled();
            co_await settled;
        }
        throw StateError(QStringLiteral("the list was discarded before it loaded"));
    }

private:
    std::shared_ptr<WriteFence> _fence = std::make_shared<WriteFence>();
};
