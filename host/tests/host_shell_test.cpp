/*
 * Runs a real HostShell inside the test process and plays the application at the other end of an
 * in-memory ChannelMessenger. Calls to the launch_at_startup channel go out from the application
 * end. Window events come back on the window manager channel and are collected in one list, which
 * is emptied before each test. The shell is created once and shared by the tests, so a test that
 * shows the window or writes an entry has to put that back. The entry files lie in a temporary
 * folder that the XDG variables point to.
 */
#include "channel/channel_names.h"
#include "desktop_entry.h"
#include "host_shell.h"
#include "launch_at_startup.h"
#include "link_handler_entry.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>

namespace {

// A path with every character the autostart entry must carry through its quoting.
const QString oddExecutable = QStringLiteral("/opt/Kyv \"Access\" $HOME 100% back\\slash/Kyv_Access");

} // namespace

class HostShellTest : public QObject {
    Q_OBJECT

private:
    // Declared first and therefore destroyed last, so the folder outlives the shell that was told
    // to use it.
    QTemporaryDir _config;
    ChannelMessenger _messenger;
    // Created in initTestCase rather than in a constructor, because XDG_CONFIG_HOME has to point
    // at the temporary folder first.
    std::unique_ptr<HostShell> _shell;
    QStringList _events;

    // Sends the calls back to back and then runs the event loop until each one has been answered.
    // Responses are appended as they arrive, so a test that reads r[2] as the third call's answer
    // relies on answers coming in call order.
    QList<MethodResponse> callLaunchAtStartup(const QList<std::pair<QString, ChannelValue>> &calls) {
        QList<MethodResponse> responses;
        MethodChannel channel(_messenger.app(), ChannelNames::launchAtStartup);
        for (const auto &[method, argument] : calls)
            channel.invokeMethod(method, argument, [&](const MethodResponse &r) { responses << r; });
        // The callbacks hold references to locals of this function. Aborting on a time-out,
        // instead of returning, keeps a late answer from writing into a list that is gone.
        if (!QTest::qWaitFor([&] { return responses.size() == calls.size(); }))
            qFatal("launch_at_startup did not answer");
        return responses;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_config.isValid());
        qputenv("XDG_CONFIG_HOME", _config.path().toUtf8());
        _shell = std::make_unique<HostShell>(_messenger.host(), oddExecutable);
        // The channel object is a temporary, so the handler has to stay registered with the
        // messenger after this statement; the later tests get their events through it.
        MethodChannel(_messenger.app(), ChannelNames::windowManager)
            .setMethodCallHandler([this](const MethodCall &call, const MethodResult &) {
                QCOMPARE(call.method, WindowEvents::method);
                // An event without a string name is recorded as "?", so it still shows up as a
                // mismatch in the list comparisons.
                _events << call.arguments.asMap()->value(WindowEvents::eventNameKey).asString().value_or("?");
            });
    }

    void init() { _events.clear(); }

    void windowStartsHidden() { QVERIFY(!_shell->window().isVisible()); }

    void quitRequestBecomesOneShouldTerminate_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("quit event") << "quit";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("SIGHUP") << "SIGHUP";
    }

    void quitRequestBecomesOneShouldTerminate() {
        QFETCH(QString, source);
        // Raised inside a running loop: had the request gone through, the loop would end with 0.
        QEventLoop loop;
        // The zero timer fires only once loop.exec() is running, so the request meets a live event
        // loop. With the signal rows, a shell that had not installed a handler would let the
        // default action end the whole test process.
        QTimer::singleShot(0, this, [&] {
            if (source == QLatin1String("quit")) {
                // What QCoreApplication::quit() sends while exec() runs, and what the platform
                // sends when the session ends the application.
                QEvent quit(QEvent::Quit);
                QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
            } else
                std::raise(source == QLatin1String("SIGTERM") ? SIGTERM
                           : source == QLatin1String("SIGINT") ? SIGINT
                                                                : SIGHUP);
        });
        // The 40 ms are also the time the event has to reach _events, since the list is compared
        // once, without retrying. A second shouldTerminate within that time would make the list
        // two entries long and fail the row.
        QTimer::singleShot(40, this, [&] { loop.exit(7); });
        QCOMPARE(loop.exec(), 7);
        QCOMPARE(_events, QStringList{WindowEvents::shouldTerminate});
    }

    void quitShortcutBecomesShouldTerminate() {
        MainWindow &window = _shell->window();
        window.show();
        window.requestActivate();
        // A shortcut goes to the active window, so the key press has to wait until activation is
        // complete.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(_events, QStringList{WindowEvents::shouldTerminate});
        // The window is shared, so it goes back to the hidden state it started in.
        window.hide();
    }

    void activateEventReachesTheApplication() {
        _shell->emitWindowEvent(WindowEvents::activate);
        QTRY_COMPARE(_events, QStringList{WindowEvents::activate});
    }

    void launchAtStartupKeepsTheAutostartEntry() {
        // Spelled out rather than taken from entryPath(), so that a changed folder or file name
        // fails here.
        const QString entry = _config.path() + QStringLiteral("/autostart/com.tandrel.dravo.kyv.desktop");
        const ChannelValue on = ChannelMap{{"setEnabledValue", true}};
        const ChannelValue off = ChannelMap{{"setEnabledValue", false}};
        const QString isEnabled = QStringLiteral("launchAtStartupIsEnabled");
        const QString setEnabled = QStringLiteral("launchAtStartupSetEnabled");

        // Expects that no entry exists yet: the three answers are false, an empty success, then
        // true.
        auto r = callLaunchAtStartup({{isEnabled, {}}, {setEnabled, on}, {isEnabled, {}}});
        QCOMPARE(r[0].value(), ChannelValue(false));
        QVERIFY(r[1].isSuccess() && r[1].value().isNull());
        QCOMPARE(r[2].value(), ChannelValue(true));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        // Two layers of escaping are visible here. Quoting the argument turns a backslash into
        // two, and escaping the value doubles each of those, so the single backslash in the path
        // becomes four in the file. A quote or dollar sign gets one backslash from quoting, which
        // then becomes two. The percent sign is doubled. The closing newline shows that nothing
        // follows the executable.
        QVERIFY2(text.contains("Exec=\"/opt/Kyv \\\\\"Access\\\\\" \\\\$HOME 100%% back\\\\\\\\slash/Kyv_Access\"" "\n"),
                 text.constData());

        // Enabling again rewrites it; arguments that are not a map with a Boolean change nothing.
        r = callLaunchAtStartup({{setEnabled, on},
                                 {setEnabled, {}},
                                 {setEnabled, ChannelMap{{"setEnabledValue", 0}}},
                                 {setEnabled, ChannelValue::List{false}},
                                 {isEnabled, {}}});
        // The four malformed or repeated calls still answer with an empty success. The integer 0
        // in particular must not pass for false, or the final isEnabled would answer false.
        for (const auto &response : r.mid(0, 4))
            QVERIFY(response.isSuccess() && response.value().isNull());
        QCOMPARE(r[4].value(), ChannelValue(true));

        r = callLaunchAtStartup({{setEnabled, off}, {isEnabled, {}}, {setEnabled, off}, {QStringLiteral("other"), {}}});
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(r[1].value(), ChannelValue(false));
        QVERIFY(r[2].isSuccess()); // already off: nothing to do
        QVERIFY(r[3].isNotImplemented());
    }

    // @EXEC@ stands for this executable's correctly written Exec value.
    void entryCountsOnlyWhenItStartsThisExecutable_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("enabled");
        // Arguments after the executable do not matter; only the program that the Exec line starts
        // is compared.
        QTest::newRow("hand-written, with arguments") << "[Desktop Entry]\nExec=@EXEC@ --silent %u\n" << true;
        QTest::newRow("another executable") << "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/other\"\n" << false;
        // The Exec value matches in this row and the next two, so only the key or the group name
        // can turn the answer to false.
        QTest::newRow("hidden") << "[Desktop Entry]\nHidden=true\nExec=@EXEC@\n" << false;
        QTest::newRow("switched off") << "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=@EXEC@\n" << false;
        QTest::newRow("another group") << "[Other]\nExec=@EXEC@\n" << false;
        QTest::newRow("broken quoting") << "[Desktop Entry]\nExec=\"/opt/Kyv\n" << false;
    }

    void entryCountsOnlyWhenItStartsThisExecutable() {
        QFETCH(QString, content);
        QFETCH(bool, enabled);
        const QString entry = LaunchAtStartupService::entryPath();
        // The autostart folder need not exist yet when this test is run by itself.
        QDir().mkpath(QFileInfo(entry).absolutePath());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Quoting comes first and value escaping second; the other way round would leave the
        // backslashes added by quoting unescaped.
        file.write(QString(content)
                       .replace(QStringLiteral("@EXEC@"),
                                DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(oddExecutable)))
                       .toUtf8());
        // Closing flushes the content to disk before the service reads it.
        file.close();
        auto r = callLaunchAtStartup({{QStringLiteral("launchAtStartupIsEnabled"), {}},
                                      {QStringLiteral("launchAtStartupSetEnabled"), ChannelMap{{"setEnabledValue", true}}},
                                      {QStringLiteral("launchAtStartupIsEnabled"), {}}});
        QCOMPARE(r[0].value(), ChannelValue(enabled));
        QCOMPARE(r[2].value(), ChannelValue(true)); // registering replaces whatever stood there
        // The next row, and the next test, start without an entry.
        QVERIFY(QFile::remove(entry));
    }

    // An entry that is no regular file, or larger than any entry, is not read (a FIFO would hold
    // the host until someone writes to it): it counts as not enabled, and registering replaces it.
    // The link handler's entry is replaced the same way.
    void entryThatIsNoRegularFileIsReplaced_data() {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("over 64 KiB") << false;
    }
    void entryThatIsNoRegularFileIsReplaced() {
        QFETCH(bool, fifo);
        // Has to be set before LinkHandlerEntry::entryPath() is asked, so that the link handler's
        // entry also lands in the temporary folder and not in the user's own data folder.
        qputenv("XDG_DATA_HOME", _config.path().toUtf8());
        const QString wanted = LinkHandlerEntry::text(oddExecutable);
        for (const QString &entry : {LaunchAtStartupService::entryPath(), LinkHandlerEntry::entryPath()}) {
            QVERIFY(QDir().mkpath(QFileInfo(entry).absolutePath()));
            if (fifo) {
                // mkfifo fails if the path is already taken, so this depends on the earlier tests
                // and rows removing their entries.
                QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
            } else {
                // A sound entry of this executable, then comments past the limit.
                QFile file(entry);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write((entry == LinkHandlerEntry::entryPath() ? wanted
                                                                   : QStringLiteral("[Desktop Entry]\nExec=%1\n")
                                                                         .arg(DesktopEntry::escapeValue(
                                                                             DesktopEntry::quoteExecArgument(oddExecutable))))
                               .toUtf8());
                // The text before this is not empty, so the padding of exactly fileSizeLimit bytes
                // takes the file over the limit. Its Exec line is valid, which leaves size as the
                // only reason to answer false.
                file.write(QByteArray(DesktopEntry::fileSizeLimit, '#'));
            }
        }
        auto r = callLaunchAtStartup({{QStringLiteral("launchAtStartupIsEnabled"), {}},
                                      {QStringLiteral("launchAtStartupSetEnabled"), ChannelMap{{"setEnabledValue", true}}},
                                      {QStringLiteral("launchAtStartupIsEnabled"), {}}});
        QCOMPARE(r[0].value(), ChannelValue(false));
        QCOMPARE(r[2].value(), ChannelValue(true));
        QVERIFY(LinkHandlerEntry::install(oddExecutable));
        QFile handler(LinkHandlerEntry::entryPath());
        QVERIFY(handler.open(QIODevice::ReadOnly));
        // Comparing the full content shows that the old file was replaced, not appended to:
        // leftover padding would make it differ.
        QCOMPARE(handler.readAll(), wanted.toUtf8());
        for (const QString &entry : {LaunchAtStartupService::entryPath(), LinkHandlerEntry::entryPath()}) {
            QVERIFY(QFileInfo(entry).isFile());
            QVERIFY(QFile::remove(entry));
        }
    }

    // Ends the shell while the messenger it was built on still exists.
    void cleanupTestCase() { _shell.reset(); }
};

// The shell owns a window, so a GUI application is needed here rather than the guiless main.
QTEST_MAIN(HostShellTest)
#include "host_shell_test.moc"
