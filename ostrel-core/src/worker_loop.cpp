/*
 * Each round waits for events, reads the clock once, dispatches handlers and posted tasks, then
 * runs the deferred tasks, fires due deadlines and finally frees retired handlers. Only the posted
 * queue and its wake flag are guarded by the mutex; the deadline lists, deferred tasks and retired
 * handlers are not, so they belong to the loop's thread. Other threads reach it through post(),
 * which signals an eventfd registered in the same epoll set.
 */
#include "worker_loop.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int kEventsPerRound = 128;

// A descriptor's handler and tag in the event's 64 bits: user-space pointers leave the top byte free.
uint64_t pack(WorkerLoop::Handler *handler, int tag) {
    // Only the low eight bits of the tag are kept, so values 0 to 255 come back intact in run().
    return reinterpret_cast<uint64_t>(handler) | (uint64_t(uint8_t(tag)) << 56);
}

} // namespace

WorkerLoop::WorkerLoop() {
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    // No handler packs to zero, as its pointer is never null. Without EPOLLET this descriptor
    // keeps reporting until runPosted() reads it.
    e.data.u64 = 0;  // the wake-up descriptor
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &e);
    _now = clock();
}

WorkerLoop::~WorkerLoop() {
    // Freed while the epoll set is still open, so that a handler's destructor can still use it.
    _retired.clear();
    ::close(_wake);
    ::close(_epoll);
}

int64_t WorkerLoop::clock() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool WorkerLoop::add(int fd, uint32_t events, Handler *handler, int tag) {
    epoll_event e{};
    e.events = events | EPOLLET;
    e.data.u64 = pack(handler, tag);
    return ::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

bool WorkerLoop::addListener(int fd, Handler *handler, int tag) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLEXCLUSIVE;
    e.data.u64 = pack(handler, tag);
    return ::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

void WorkerLoop::remove(int fd) {
    epoll_event e{};
    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, &e);
}

void WorkerLoop::post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(_mutex);
        _posted.push_back(std::move(task));
        wake = !_wakePending;
        _wakePending = true;
    }
    // One wake-up carries every task posted until the loop runs them.
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(_wake, &one, sizeof one);
    }
}

void WorkerLoop::stop() {
    // Going through the queue wakes a blocked loop and keeps the flag on the worker thread; the
    // current round still finishes.
    post([this] { _stopping = true; });
}

void WorkerLoop::runPosted() {
    uint64_t count;
    // The counter is reset before the queue is taken. A task posted in between is picked up by the
    // swap, and one posted after it writes a new wake-up, which a later read here would swallow.
    [[maybe_unused]] const auto n = ::read(_wake, &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(_mutex);
        tasks.swap(_posted);
        _wakePending = false;
    }
    for (auto &task : tasks)
        task();
}

void WorkerLoop::arm(Deadline &d, Handler *handler, int ms) {
    disarm(d);
    // Lists are never removed once created, so a deadline's list pointer stays valid while the
    // loop lives.
    auto &slot = _lists[ms];
    if (!slot) {
        slot = std::make_unique<List>();
        slot->ms = ms;
    }
    List *list = slot.get();
    d.owner = handler;
    // Counted from the round's clock, which does not go back, so appending at the tail keeps the
    // list sorted by due time.
    d.due = _now + ms;
    d.list = list;
    d.prev = list->tail;
    d.next = nullptr;
    if (list->tail)
        list->tail->next = &d;
    else
        list->head = &d;
    list->tail = &d;
}

void WorkerLoop::disarm(Deadline &d) {
    if (!d.list)
        return;
    if (d.prev)
        d.prev->next = d.next;
    else
        d.list->head = d.next;
    if (d.next)
        d.next->prev = d.prev;
    else
        d.list->tail = d.prev;
    d.prev = d.next = nullptr;
    d.list = nullptr;
}

void WorkerLoop::fireDeadlines() {
    for (auto &[ms, list] : _lists) {
        // Armed in order with one duration: the due ones are at the front.
        while (list->head && list->head->due <= _now) {
            Deadline *d = list->head;
            // Unlinked before the call, so the handler may arm it again or free itself. Re-arming
            // with a positive time lands beyond _now, and the loop ends.
            disarm(*d);
            d->owner->onDeadline();
        }
    }
}

int WorkerLoop::waitMs() const {
    if (!_soon.empty())
        return 0;
    int64_t due = INT64_MAX;
    for (const auto &[ms, list] : _lists) {
        if (list->head)
            due = std::min(due, list->head->due);
    }
    if (due == INT64_MAX)
        return -1;
    // An overdue deadline gives 0, and one due at 5200 when now is 5000 gives 200. Waking early at
    // the cap does no harm: the round finds nothing due and waits again.
    return int(std::clamp<int64_t>(due - _now, 0, 60000));
}

void WorkerLoop::retire(std::unique_ptr<Handler> handler) {
    _retired.push_back(std::move(handler));
}

void WorkerLoop::run() {
    epoll_event events[kEventsPerRound];
    while (!_stopping) {
        // On an interrupted wait n is -1: no events are dispatched, but deferred work and
        // deadlines still run.
        const int n = ::epoll_wait(_epoll, events, kEventsPerRound, waitMs());
        _now = clock();
        for (int i = 0; i < n; ++i) {
            const uint64_t data = events[i].data.u64;
            if (data == 0) {
                runPosted();
                continue;
            }
            auto *handler = reinterpret_cast<Handler *>(data & ((uint64_t(1) << 56) - 1));
            handler->onEvents(events[i].events, int(data >> 56));
        }
        if (!_soon.empty()) {
            std::vector<std::function<void()>> tasks;
            // Swapped out first, so a task that calls soon() again is queued for the next round,
            // after other sockets have had their turn.
            tasks.swap(_soon);
            for (auto &task : tasks)
                task();
        }
        fireDeadlines();
        _retired.clear();
    }
    // Tasks still deferred at the stop are dropped without being run.
    _soon.clear();
    _retired.clear();
}
