// The pages that follow a bounded list, shown in an offscreen window while entries arrive at 200
// a second (on an injected clock, so the pages' 300 ms throttle runs as in use): 5,000 log lines
// on the logs page, 2,000 finished requests on the request history page. Each against the same
// entries appended one by one to a bare list model shown by a list with the same row in the same
// window, following its newest row as the page does, and against the same bare list fed in the
// page's 300 ms batches (what the page's own machinery costs beyond its throttle). All run in one
// process; events (bindings, list layout, delegates, rendering) are processed after every entry.
// Only the arrival is timed: creating and tearing down the window lies outside the timing.

#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/runtime.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"
#include "ui/views/connections/tracker_info_view.h"

#include <QAbstractListModel>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

constexpr auto arrivalGap = 5ms; // 200 entries a second
constexpr int batchSize = 60;    // the entries of one 300 ms throttle window

FakeClock &benchClock() {
    static FakeClock clock;
    return clock;
}

Log lineAt(int i) {
    static const LogLevel levels[] = {LogLevel::info, LogLevel::debug, LogLevel::warning, LogLevel::info};
    return Log{.logLevel = levels[i % 4],
               .payload = QStringLiteral("[TCP] 127.0.0.1:%1 --> example-%2.test:443 match Match using Pick[DIRECT]")
                              .arg(40000 + i % 20000)
                              .arg(i),
               .dateTime = QStringLiteral("2026-12-16 12:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))};
}

TrackerInfo requestAt(int i) {
    TrackerInfo r;
    r.id = QString::number(i);
    r.download = 1000 + i * 37 % 100000;
    r.upload = 200 + i * 11 % 5000;
    r.start = benchClock().now().addSecs(-2);
    r.metadata.network = QStringLiteral("tcp");
    r.metadata.host = QStringLiteral("example-%1.test").arg(i);
    r.metadata.destinationIP = QStringLiteral("127.0.0.1");
    r.metadata.destinationPort = QStringLiteral("443");
    r.metadata.process = QStringLiteral("curl");
    r.chains = {QStringLiteral("Pick"), QStringLiteral("DIRECT")};
    r.rule = QStringLiteral("Match");
    return r;
}

// The bare list: a plain list model whose rows are read by role functions.
template <typename T>
class BareListModel : public QAbstractListModel {
public:
    using Role = std::pair<QByteArray, std::function<QVariant(const T &)>>;
    explicit BareListModel(std::vector<Role> roles) : _roles(std::move(roles)) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        const int at = role - Qt::UserRole - 1;
        if (!index.isValid() || at < 0 || at >= int(_roles.size()))
            return {};
        return _roles[std::size_t(at)].second(_rows.at(index.row()));
    }
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (std::size_t i = 0; i < _roles.size(); ++i)
            names.insert(Qt::UserRole + 1 + int(i), _roles[i].first);
        return names;
    }
    void append(const QList<T> &rows) {
        if (rows.isEmpty())
            return;
        beginInsertRows({}, int(_rows.size()), int(_rows.size() + rows.size()) - 1);
        _rows += rows;
        endInsertRows();
    }

private:
    std::vector<Role> _roles;
    QList<T> _rows;
};

BareListModel<Log> *bareLogs() {
    return new BareListModel<Log>({
        {"payload", [](const Log &l) { return QVariant(l.payload); }},
        {"level", [](const Log &l) { return QVariant(enumName(l.logLevel)); }},
        {"dateTime", [](const Log &l) { return QVariant(l.dateTime); }},
    });
}

BareListModel<TrackerInfo> *bareRequests() {
    return new BareListModel<TrackerInfo>({
        {"key", [](const TrackerInfo &i) { return QVariant(i.id); }},
        {"title", [](const TrackerInfo &i) { return QVariant(TrackerInfoExt::desc(i)); }},
        {"meta",
         [](const TrackerInfo &i) { return QVariant(TrackerInfoView::metaText(i, AppLocalizations::instance())); }},
        {"chains", [](const TrackerInfo &i) { return QVariant(QStringList(i.chains)); }},
        {"record", [](const TrackerInfo &i) { return QVariant::fromValue(i); }},
    });
}

// One shown window with what it needs, the bare model as bareModel; made and destroyed outside
// the timing.
template <typename T>
struct Shown {
    Container container;
    QQmlEngine engine;
    std::unique_ptr<BareListModel<T>> bare;
    QList<T> pending;
    std::unique_ptr<QQuickWindow> window;

    Shown(BareListModel<T> *model, const QByteArray &body) : bare(model) {
        installStateContainer(engine, container);
        engine.rootContext()->setContextProperty(QStringLiteral("bareModel"), bare.get());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Ostrel.Views\nWindow { width: 500; height: 800; visible: true\n" + body
                              + "\n}",
                          QUrl(QStringLiteral("bench.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!window)
            qFatal("%s", qPrintable(component.errorString()));
        QCoreApplication::processEvents();
    }
    ~Shown() {
        QCoreApplication::processEvents(); // a deferred follow of the end runs before the list goes
        window.reset();
        QCoreApplication::processEvents();
    }
    void flush() { bare->append(std::exchange(pending, {})); }
};

// Times the arrival of count entries into a window made by the body; add hands over entry i.
template <typename T, typename Add>
void arrive(benchmark::State &state, BareListModel<T> *(*model)(), int count, const QByteArray &body, Add add) {
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<Shown<T>>(model(), body);
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            add(*shown, i);
            benchClock().advance(arrivalGap);
            QCoreApplication::processEvents();
        }
        // The last throttle window ends: every entry is shown.
        benchClock().advance(300ms);
        shown->flush();
        QCoreApplication::processEvents();
        state.PauseTiming();
        const auto *list = shown->window->template findChild<QObject *>(QStringLiteral("followedList"));
        if (!list || list->property("count").toInt() != count)
            state.SkipWithError("not every entry is shown");
        shown.reset();
        state.ResumeTiming();
    }
}

// A list set up as the page's: the oldest row at the bottom, rows reused, the newest shown as it
// arrives (once the list has laid out the new rows, as the page does: positioned at once, a list
// creates a row for nearly every inserted one on its way).
QByteArray bareList(const QByteArray &delegate) {
    return "ListView { objectName: \"followedList\"; anchors.fill: parent; clip: true; reuseItems: true;"
           " verticalLayoutDirection: ListView.BottomToTop; model: bareModel;"
           " onCountChanged: Qt.callLater(positionViewAtEnd); delegate: "
        + delegate + " }";
}

const QByteArray logRow = "LogItem { required property var model; payload: model.payload; level: model.level;"
                          " dateTime: model.dateTime; width: ListView.view.width }";
const QByteArray requestRow = "TrackerInfoItem { required property var model; title: model.title; meta: model.meta;"
                              " chains: model.chains; record: model.record; width: ListView.view.width }";

constexpr int lineCount = 5000;
constexpr int requestCount = 2000;

void logsPage(benchmark::State &state) {
    arrive(state, &bareLogs, lineCount, "LogsView { anchors.fill: parent }",
           [](Shown<Log> &shown, int i) { shown.container.notifier(logsProvider).add(lineAt(i)); });
}
BENCHMARK(logsPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void logsBareList(benchmark::State &state) {
    arrive(state, &bareLogs, lineCount, bareList(logRow), [](Shown<Log> &shown, int i) {
        shown.pending.append(lineAt(i));
        shown.flush();
    });
}
BENCHMARK(logsBareList)->Unit(benchmark::kMillisecond)->Iterations(3);

void logsBareListBatched(benchmark::State &state) {
    arrive(state, &bareLogs, lineCount, bareList(logRow), [](Shown<Log> &shown, int i) {
        shown.pending.append(lineAt(i));
        if (shown.pending.size() == batchSize)
            shown.flush();
    });
}
BENCHMARK(logsBareListBatched)->Unit(benchmark::kMillisecond)->Iterations(3);

void requestsPage(benchmark::State &state) {
    arrive(state, &bareRequests, requestCount, "RequestsView { anchors.fill: parent }",
           [](Shown<TrackerInfo> &shown, int i) { shown.container.notifier(requestsProvider).addRequest(requestAt(i)); });
}
BENCHMARK(requestsPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void requestsBareList(benchmark::State &state) {
    arrive(state, &bareRequests, requestCount, bareList(requestRow), [](Shown<TrackerInfo> &shown, int i) {
        shown.pending.append(requestAt(i));
        shown.flush();
    });
}
BENCHMARK(requestsBareList)->Unit(benchmark::kMillisecond)->Iterations(3);

void requestsBareListBatched(benchmark::State &state) {
    arrive(state, &bareRequests, requestCount, bareList(requestRow), [](Shown<TrackerInfo> &shown, int i) {
        shown.pending.append(requestAt(i));
        if (shown.pending.size() == batchSize)
            shown.flush();
    });
}
BENCHMARK(requestsBareListBatched)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    setAppClock(&benchClock());
    useApplicationStyle();
    Theme::instance().setMotionScale(0);
    registerStateBridgeTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
