// 5,000 log lines arriving at 200 lines a second (on an injected clock, so the page's 300 ms
// throttle runs as in use) while the logs page is shown in an offscreen window, against the same
// lines appended one by one to a bare list model shown by the same list and row in the same kind
// of window. Both run in one process; events (bindings, list layout, delegates) are processed
// after every line.

#include "common/clock.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/runtime.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

using namespace std::chrono_literals;

namespace {

constexpr int lineCount = 5000;
constexpr auto arrivalGap = 5ms; // 200 lines a second

Log lineAt(int i) {
    static const LogLevel levels[] = {LogLevel::info, LogLevel::debug, LogLevel::warning, LogLevel::info};
    return Log{.logLevel = levels[i % 4],
               .payload = QStringLiteral("[TCP] 127.0.0.1:%1 --> example-%2.test:443 match Match using Pick[DIRECT]")
                              .arg(40000 + i % 20000)
                              .arg(i),
               .dateTime = QStringLiteral("2026-12-16 12:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))};
}

// The bare list: one row inserted per line.
class BareLogModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_lines.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        const Log &l = _lines.at(index.row());
        switch (role) {
        case Qt::UserRole + 1: return l.payload;
        case Qt::UserRole + 2: return enumName(l.logLevel);
        default: return l.dateTime;
        }
    }
    QHash<int, QByteArray> roleNames() const override {
        return {{Qt::UserRole + 1, "payload"}, {Qt::UserRole + 2, "level"}, {Qt::UserRole + 3, "dateTime"}};
    }
    void append(Log line) {
        beginInsertRows({}, int(_lines.size()), int(_lines.size()));
        _lines.append(std::move(line));
        endInsertRows();
    }

private:
    QList<Log> _lines;
};

std::unique_ptr<QQuickWindow> window(QQmlEngine &engine, const QByteArray &body) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Ostrel.Views\nWindow { width: 500; height: 800; visible: true\n" + body + "\n}",
                      QUrl(QStringLiteral("bench.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qFatal("%s", qPrintable(component.errorString()));
    return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(object.release()));
}

FakeClock &benchClock() {
    static FakeClock clock;
    return clock;
}

void logsPage(benchmark::State &state) {
    for (auto _ : state) {
        Container container;
        QQmlEngine engine;
        installStateContainer(engine, container);
        auto page = window(engine, "LogsView { anchors.fill: parent }");
        Logs &logs = container.notifier(logsProvider);
        for (int i = 0; i < lineCount; ++i) {
            logs.add(lineAt(i));
            benchClock().advance(arrivalGap);
            QCoreApplication::processEvents();
        }
        benchClock().advance(300ms);
        QCoreApplication::processEvents();
        page.reset();
    }
}
BENCHMARK(logsPage)->Unit(benchmark::kMillisecond)->Iterations(3);

void bareListModel(benchmark::State &state) {
    for (auto _ : state) {
        QQmlEngine engine;
        BareLogModel model;
        engine.rootContext()->setContextProperty(QStringLiteral("bareModel"), &model);
        auto page = window(engine, "ListView { anchors.fill: parent; verticalLayoutDirection: ListView.BottomToTop;"
                                   " model: bareModel; delegate: LogItem { required property var model;"
                                   " payload: model.payload; level: model.level; dateTime: model.dateTime;"
                                   " width: ListView.view.width } }");
        for (int i = 0; i < lineCount; ++i) {
            model.append(lineAt(i));
            benchClock().advance(arrivalGap);
            QCoreApplication::processEvents();
        }
        page.reset();
    }
}
BENCHMARK(bareListModel)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    setAppClock(&benchClock());
    QQuickStyle::setStyle(QStringLiteral("Material"));
    Theme::instance().setMotionScale(0);
    registerStateBridgeTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
