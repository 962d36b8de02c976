// The tray and the window on a real X desktop: Xvfb (xvfb-run), openbox as the window manager and
// trayer as the system tray, with xdotool clicking. Writes a screenshot of the open tray menu to
// build/screenshots/tray_menu.png for a person to review.

#include "common/async.h"
#include "l10n/app_localizations.h"
#include "manager/tray_manager.h"
#include "manager/window_manager.h"
#include "providers/container.h"
#include "task_test_support.h"
#include "tray_service.h"
#include "x_desktop_support.h"

#include <channel/channel_messenger.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

namespace {

// Moves the pointer first and lets the window under it see the move before the press.
// (No "--sync": it waits for a motion event that never comes when the pointer is already there.)
bool click(const QPoint &at, int button) {
    if (QProcess::execute("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}) != 0)
        return false;
    QTest::qWait(250);
    return QProcess::execute("xdotool", {"click", QString::number(button)}) == 0;
}

} // namespace

class TrayWindowTest : public QObject {
    Q_OBJECT

private:
    XDesktop _desktop;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
        AppLocalizations::load(Locale{.languageCode = "en"});
        QVERIFY(_desktop.start());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void cleanupTestCase() { _desktop.stop(); }

    void windowFollowsTheTray() {
        ChannelMessenger messenger;
        TrayService host(messenger.host());
        QQuickWindow quick;
        quick.setTitle("Kyv Access");
        QuickWindowOperations operations(&quick);
        WindowService service(operations, &quick, nullptr);
        Window window(service, appClock());
        window.init(WindowProps{.width = 640, .height = 480}, [] { return true; });

        Tray tray(messenger.app(), "Kyv_Access", &Tray::readResource);
        QList<Mode> chosenModes;
        // Choosing a mode asks the application; the one in force changes nothing there, so no new
        // menu comes.
        AppTray appTray(tray, {.showWindow = [&] { detached(window.show()); },
                               .changeMode = [&](Mode mode) { chosenModes << mode; }});
        int actives = 0;
        TrayManager manager(tray, appTray,
                            {.showWindow = [&] { return window.show(); }, .active = [&] { ++actives; }});
        Container container;
        manager.start(container);
        TrayState state{.port = 7890, .isStart = true};
        runTask(appTray.update(container, {}, state));
        QTRY_VERIFY(host.item() && host.item()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(host.item()->geometry().isValid(), 10000);
        const auto icon = [&] { return host.item()->geometry().center(); };

        // A left click on the item shows the window.
        QVERIFY(!quick.isVisible());
        // The tray embeds the item some time after it first reports a place, and may move it then:
        // press where it is now until it answers.
        for (int attempt = 0; attempt < 8 && !quick.isVisible(); ++attempt) {
            QVERIFY(click(icon(), 1));
            (void)QTest::qWaitFor([&] { return quick.isVisible(); }, 2000);
        }
        QVERIFY(quick.isVisible());
        runTask(window.hide());
        QTRY_VERIFY(!quick.isVisible());
        runTask(window.toggle());
        QTRY_VERIFY(quick.isVisible());
        runTask(window.toggle());
        QTRY_VERIFY(!quick.isVisible());

        // A right click opens the menu; its "Show" entry shows the window again.
        QVERIFY(click(icon(), 3));
        QTRY_VERIFY_WITH_TIMEOUT(host.menu() && host.menu()->isVisible(), 10000);
        QTest::qWait(200);
        const QString dir = QStringLiteral(OSTREL_BIN_DIR) + "/../screenshots";
        QDir().mkpath(dir);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + "/tray_menu.png"));
        QAction *show = host.menu()->actions().first();
        QCOMPARE(show->text(), QStringLiteral("Show"));
        QVERIFY(click(host.menu()->mapToGlobal(host.menu()->actionGeometry(show).center()), 1));
        QTRY_VERIFY_WITH_TIMEOUT(quick.isVisible(), 10000);
        QTRY_COMPARE(actives, 1);

        // The mode in force is checked; clicking it leaves it checked when the menu opens again.
        auto entry = [&host](const QString &label) -> QAction * {
            for (QAction *action : host.menu()->actions())
                if (action->text() == label)
                    return action;
            return nullptr;
        };
        QVERIFY(click(icon(), 3));
        QTRY_VERIFY_WITH_TIMEOUT(host.menu()->isVisible(), 10000);
        QAction *rule = entry(QStringLiteral("Rule"));
        QVERIFY(rule && rule->isChecked());
        QVERIFY(click(host.menu()->mapToGlobal(host.menu()->actionGeometry(rule).center()), 1));
        QTRY_COMPARE(chosenModes, QList<Mode>{Mode::rule});
        QTRY_VERIFY(!host.menu()->isVisible());
        QVERIFY(click(icon(), 3));
        QTRY_VERIFY_WITH_TIMEOUT(host.menu()->isVisible(), 10000);
        QVERIFY(entry(QStringLiteral("Rule"))->isChecked());
        QVERIFY(!entry(QStringLiteral("Global"))->isChecked());
        host.menu()->hide();
        manager.stop();
    }
};

QTEST_MAIN(TrayWindowTest)
#include "tray_window_test.moc"
