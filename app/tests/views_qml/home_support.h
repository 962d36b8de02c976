#pragma once

// The state behind the home shell's tests and screenshots: one state container, a navigation
// table whose destinations all have small sample pages, a fake clock, a window port that records
// hides and a dialogs port that records notices.

#include "common/clock.h"
#include "l10n/app_localization_delegate.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/database_cells.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/control_style.h"
#include "ui/views/home/navigation.h"
#include "ui/kit/theme.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>

namespace home_test {

inline FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

inline Container &testContainer() {
    static Container container({profilesProvider.seed(QList<Profile>{}),
                                currentProfileIdProvider.seed(std::optional<qint64>())});
    return container;
}

inline QUrl samplePage(const char *name) {
    return QUrl::fromLocalFile(QStringLiteral(HOME_TEST_PAGES_DIR "/") + QLatin1String(name));
}

inline Navigation &testNavigation() {
    static Navigation navigation({
        {PageLabel::dashboard, samplePage("DashboardPage.qml")},
        {PageLabel::proxies, samplePage("ProxiesPage.qml")},
        {PageLabel::profiles, samplePage("ProfilesPage.qml")},
        {PageLabel::login, samplePage("LoginPage.qml")},
        {PageLabel::requests, samplePage("RequestsPage.qml")},
        {PageLabel::connections, samplePage("ConnectionsPage.qml")},
        {PageLabel::resources, samplePage("ResourcesPage.qml")},
        {PageLabel::logs, samplePage("LogsPage.qml")},
        {PageLabel::tools, QUrl(QStringLiteral("qrc:/Ostrel/Views/ToolsView.qml"))},
    });
    return navigation;
}

// Only the tools page: no destination for the "More" list.
inline Navigation &toolsOnlyNavigation() {
    static Navigation navigation({{PageLabel::tools, QUrl(QStringLiteral("qrc:/Ostrel/Views/ToolsView.qml"))}});
    return navigation;
}

struct RecordingWindow : WindowPort {
    int hides = 0;
    QCoro::Task<> hide() override {
        ++hides;
        co_return;
    }
};

struct RecordingDialogs : Dialogs {
    QStringList notices;
    void showNotifier(const QString &text, MessageLevel level) override {
        notices << enumName(level) + QLatin1Char(':') + text;
    }
};

inline RecordingWindow &window() {
    static RecordingWindow w;
    return w;
}
inline RecordingDialogs &dialogs() {
    static RecordingDialogs d;
    return d;
}

inline Group group(const QString &name) {
    Group g;
    g.name = name;
    g.type = GroupType::Selector;
    g.hidden = false;
    return g;
}

// What the tests change and read of the state behind the views.
class HomeProbe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE void setViewSize(double width, double height) {
        testContainer().notifier(viewSizeProvider).setValue(QSizeF(width, height));
    }
    Q_INVOKABLE void setPageLabel(const QString &label) {
        testContainer().notifier(currentPageLabelProvider).setValue(enumFromName<PageLabel>(label));
    }
    Q_INVOKABLE QString pageLabel() const { return enumName(testContainer().read(currentPageLabelProvider)); }
    // openLogs and whether the core has proxy groups (start-up finished).
    Q_INVOKABLE void setFlags(bool openLogs, bool hasProxies) {
        testContainer().notifier(initProvider).setValue(true);
        testContainer().notifier(groupsProvider).setValue(hasProxies ? QList<Group>{group(QStringLiteral("GLOBAL")),
                                                                                   group(QStringLiteral("X"))}
                                                                     : QList<Group>{});
        updateSettings([&](AppSettingProps &s) { s.openLogs = openLogs; });
    }
    Q_INVOKABLE void setSetting(const QString &name, bool value) {
        updateSettings([&](AppSettingProps &s) {
            if (name == QLatin1String("showLabel"))
                s.showLabel = value;
            else if (name == QLatin1String("isAnimateToPage"))
                s.isAnimateToPage = value;
            else if (name == QLatin1String("minimizeOnExit"))
                s.minimizeOnExit = value;
            else if (name == QLatin1String("developerMode"))
                s.developerMode = value;
        });
    }
    Q_INVOKABLE bool setting(const QString &name) const {
        const AppSettingProps s = testContainer().read(appSettingProvider);
        if (name == QLatin1String("showLabel"))
            return s.showLabel;
        if (name == QLatin1String("developerMode"))
            return s.developerMode;
        return false;
    }
    // Binds the table with every page, or the one with the tools page alone. The navigation cells
    // read the table when they are built: call before the views open.
    Q_INVOKABLE void useFullTable(bool full) {
        globalState().setNavigationPort(full ? &testNavigation() : &toolsOnlyNavigation());
    }
    Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE int hides() const { return window().hides; }
    Q_INVOKABLE QStringList notices() const { return dialogs().notices; }
    Q_INVOKABLE void clearRecords() {
        window().hides = 0;
        dialogs().notices.clear();
        _builds.clear();
    }
    // Builds of each sample page, by its object name.
    Q_INVOKABLE int builds(const QString &name) const { return _builds.value(name); }
    Q_INVOKABLE void built(const QString &name) { ++_builds[name]; }

private:
    template <typename F>
    void updateSettings(F change) {
        testContainer().notifier(appSettingProvider).update([&](const AppSettingProps &current) {
            return current.copyWith(change);
        });
    }
    QHash<QString, int> _builds;
};


// Installs the fake clock, the English texts, the style, the ports and the probe.
inline void setUpHomeTest() {
    setAppClock(&fakeClock());
    loadStartupLocale(QStringLiteral("en"));
    useApplicationStyle();
    Theme::instance().setMotionScale(0);
    registerStateBridgeTypes();
    globalState().setNavigationPort(&testNavigation());
    globalState().setWindowPort(&window());
    globalState().setDialogs(&dialogs());
    qmlRegisterSingletonType<HomeProbe>("HomeTest", 1, 0, "HomeProbe", [](QQmlEngine *, QJSEngine *) -> QObject * {
        static HomeProbe *probe = new HomeProbe;
        QJSEngine::setObjectOwnership(probe, QJSEngine::CppOwnership);
        return probe;
    });
}

} // namespace home_test
