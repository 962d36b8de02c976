// Switching the proxies page's grid to a tab of 2,000 proxies (300 groups in all) and scrolling it
// end to end, a quarter of the viewport per rendered frame (a brisk fling), in the software backend: the real proxy cards
// (their selection, delay, pending mark and description come from the grid model's roles) against
// the same grid, over the same model, with plain Text delegates.

#include "common/clock.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

namespace {

constexpr int bigGroupSize = 2000;
constexpr int groupCount = 300;

QList<Group> groups() {
    QList<Group> result;
    Group big;
    big.name = QStringLiteral("Big");
    for (int i = 0; i < bigGroupSize; ++i)
        big.all.append(Proxy{.name = QStringLiteral("🇯🇵 node %1").arg(i), .type = QStringLiteral("Shadowsocks")});
    result.append(big);
    for (int g = 1; g < groupCount; ++g) {
        Group small;
        small.name = QStringLiteral("Group %1").arg(g);
        for (int i = 0; i < 6; ++i)
            small.all.append(Proxy{.name = QStringLiteral("g%1 node %2").arg(g).arg(i), .type = QStringLiteral("Vmess")});
        result.append(small);
    }
    return result;
}

const char *cardsQml = R"(
import QtQuick
import Ostrel.Widgets
import Ostrel.Views
ProxyGroupView { width: 1000; height: 700; groupName: "Group 1"; columns: 4 }
)";

// The same grid geometry and model, each cell a plain Text.
const char *plainQml = R"(
import QtQuick
import Ostrel.Widgets
GridView {
    id: grid
    property string groupName: "Group 1"
    width: 1000; height: 700
    reuseItems: true
    cellWidth: (width - 32) / 4
    cellHeight: ProxiesMetrics.itemHeight("expand") + 8
    model: ProxyGroupModel { groupName: grid.groupName }
    delegate: Text { required property string name; text: name; textFormat: Text.PlainText }
}
)";

struct Page {
    Container container{std::vector<Seed>{groupsProvider.seed(groups()), coreStatusProvider.seed(CoreStatus::connected)}};
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *grid = nullptr;

    explicit Page(const char *qml) {
        engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
        installStateContainer(engine, container);
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("bench.qml")));
        grid = qobject_cast<QQuickItem *>(component.create());
        if (!grid)
            qFatal("%s", qPrintable(component.errorString()));
        window.resize(1000, 700);
        grid->setParentItem(window.contentItem());
        window.show();
        frame();
    }
    ~Page() { delete grid; }
    // One pass of the event loop and a rendered frame. Outside a running event loop the views'
    // released delegates (deleted later) would pile up across frames; an application's loop
    // deletes them on every pass, so the bench does too.
    void frame() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.grabWindow();
    }
    // Opens the big tab and scrolls to its end a quarter viewport per frame; then back to a small tab.
    void switchAndScroll() {
        grid->setProperty("groupName", QStringLiteral("Big"));
        frame();
        const double step = grid->height() / 4;
        for (;;) {
            const double y = grid->property("contentY").toDouble();
            const double end = grid->property("contentHeight").toDouble() - grid->height();
            if (y >= end)
                break;
            grid->setProperty("contentY", std::min(end, y + step));
            frame();
        }
        grid->setProperty("groupName", QStringLiteral("Group 1"));
        grid->setProperty("contentY", 0);
        frame();
    }
};

void run(benchmark::State &state, const char *qml) {
    Page page(qml);
    for (auto _ : state)
        page.switchAndScroll();
}

void plainTextDelegates(benchmark::State &state) { run(state, plainQml); }
BENCHMARK(plainTextDelegates)->Unit(benchmark::kMillisecond);

void proxyCards(benchmark::State &state) { run(state, cardsQml); }
BENCHMARK(proxyCards)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    Theme::instance().setMotionScale(0);
    registerStateBridgeTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
