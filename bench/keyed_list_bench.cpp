// The keyed list's diff on the interface thread: a new list of n rows against the shown one, as
// the connections page applies every poll (a few rows gone, a few new, the rest in a new order),
// against a bare list model that is simply reset with the new list (the least a list must do to
// show it, without any animation).

#include "common/clock.h"
#include "ui/kit/keyed_list_model.h"

#include <QAbstractListModel>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

QVariantList rows(int n, int round) {
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Every round a tenth of the rows are new and the order is turned around.
        const int key = (i % 10 == round % 10) ? n * (round + 1) + i : i;
        out.append(QVariantMap{{QStringLiteral("key"), QString::number(key)},
                               {QStringLiteral("upload"), round * 1000 + i}});
    }
    if (round % 2)
        std::reverse(out.begin(), out.end());
    return out;
}

class BareModel : public QAbstractListModel {
public:
    void setItems(const QVariantList &items) {
        beginResetModel();
        _items = items;
        endResetModel();
    }
    int rowCount(const QModelIndex & = {}) const override { return int(_items.size()); }
    QVariant data(const QModelIndex &index, int) const override { return _items.value(index.row()); }

private:
    QVariantList _items;
};

void keyedDiff(benchmark::State &state) {
    FakeClock clock;
    setAppClock(&clock);
    const int n = int(state.range(0));
    KeyedListModel model;
    model.setDuration(0);
    model.setItems(rows(n, 0));
    int round = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const QVariantList next = rows(n, round++);
        state.ResumeTiming();
        model.setItems(next);
        state.PauseTiming();
        clock.advance(std::chrono::seconds(1)); // removed rows leave before the next poll
        state.ResumeTiming();
    }
    setAppClock(nullptr);
}

void bareReset(benchmark::State &state) {
    const int n = int(state.range(0));
    BareModel model;
    model.setItems(rows(n, 0));
    int round = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const QVariantList next = rows(n, round++);
        state.ResumeTiming();
        model.setItems(next);
    }
}

} // namespace

BENCHMARK(keyedDiff)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(bareReset)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
