// 10,000 writes to a value cell with 100 derived dependents (each shown by one view) and 10
// listeners, against the same work done by hand-written callbacks. Both sides compare the written
// value, recompute all 100 derived values per write, compare each with its last value, and call the
// same callbacks with (previous, next): 100 recomputations and 10 + (changed derived) calls per write.

#include "providers/cells.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr int derivedCount = 100;
constexpr int listenerCount = 10;
constexpr int writes = 10000;

// Each derived value changes every (i + 1)-th write, so some recompute without notifying.
int derive(int value, int i) {
    return value / (i + 1);
}

const auto sourceProvider = valueCell<int>("benchSourceProvider", Lifetime::keepAlive, 0);

std::vector<Cell<int>> makeDerived() {
    std::vector<Cell<int>> cells;
    for (int i = 0; i < derivedCount; ++i)
        cells.push_back(derivedCell<int>(QStringLiteral("benchDerived%1").arg(i), Lifetime::autoDispose,
                                         [i](Ref &ref) { return derive(ref.watch(sourceProvider), i); }));
    return cells;
}
const std::vector<Cell<int>> derivedProviders = makeDerived();

void containerWrites(benchmark::State &state) {
    Container container;
    long sink = 0;
    std::vector<CellSubscription<int>> subscriptions;
    for (const auto &cell : derivedProviders)
        subscriptions.push_back(container.listen(cell, [&sink](const int *, const int &next) { sink += next; }));
    for (int i = 0; i < listenerCount; ++i)
        subscriptions.push_back(container.listen(sourceProvider, [&sink](const int *, const int &next) { sink += next; }));
    auto &source = container.notifier(sourceProvider);
    int value = 0;
    for (auto _ : state) {
        for (int w = 0; w < writes; ++w)
            source.setValue(++value);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * writes);
}

// The same graph wired by hand: each derived value is recomputed, compared and its observer called
// with the previous and the new value when it changed; then the source's listeners run.
void handWrittenWrites(benchmark::State &state) {
    long sink = 0;
    struct Derived {
        int value;
        std::function<int(int)> compute;
        std::function<void(const int *, const int &)> observer;
    };
    std::vector<Derived> derived;
    for (int i = 0; i < derivedCount; ++i)
        derived.push_back({0, [i](int v) { return derive(v, i); }, [&sink](const int *, const int &next) { sink += next; }});
    std::vector<std::function<void(const int *, const int &)>> listeners;
    for (int i = 0; i < listenerCount; ++i)
        listeners.push_back([&sink](const int *, const int &next) { sink += next; });
    int current = 0;
    auto set = [&](int next) {
        if (next == current)
            return;
        const int previous = std::exchange(current, next);
        for (auto &d : derived) {
            const int v = d.compute(current);
            if (v != d.value) {
                const int old = std::exchange(d.value, v);
                d.observer(&old, v);
            }
        }
        for (auto &listener : listeners)
            listener(&previous, current);
    };
    int value = 0;
    for (auto _ : state) {
        for (int w = 0; w < writes; ++w)
            set(++value);
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * writes);
}

} // namespace

BENCHMARK(containerWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(handWrittenWrites)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
