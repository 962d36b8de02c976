// The guarded start-up in a window: a failure before the root view (here the native support
// library) replaces the interface with the start-up error screen and shows the window.
#include "console_capture.h"

#include "application/application.h"
#include "common/single_instance_lock.h"
#include "manager/window_manager.h"
#include "common/errors.h"
#include "l10n/app_localizations.h"
#include "manager/system_dns.h"
#include "providers/state/global_state.h"

#include <channel/channel_messenger.h>
#include <channel/channel_names.h>
#include <channel/method_channel.h>

#include <QClipboard>
#include <QDir>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace {

// Every text shown below the item.
QStringList textsBelow(QQuickItem *item) {
    QStringList texts;
    if (!item)
        return texts;
    const QVariant text = item->property("text");
    if (text.typeId() == QMetaType::QString && !text.toString().isEmpty())
        texts << text.toString();
    for (QQuickItem *child : item->childItems())
        texts << textsBelow(child);
    return texts;
}

} // namespace

class ApplicationRootTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AppLocalizations::load(Locale{.languageCode = "en"}); }
    void cleanup() { globalState().resetForTest(); }

    void nativeLibraryFailureShowsTheErrorScreen() {
        QQuickWindow window;
        window.resize(800, 600);
        ConsoleCapture console;
        Application application(&window, nullptr);
        application.initNative = []() -> QCoro::Task<> {
            throw AppException(QStringLiteral("cannot load libostrel_native.so"));
        };
        QSignalSpy mounted(&application, &Application::rootMounted);
        application.start();
        QVERIFY(mounted.wait(10000));

        QQuickItem *root = application.rootItem();
        QVERIFY2(root, qPrintable(console.lines.last()));
        QCOMPARE(root->parentItem(), window.contentItem());
        QTRY_VERIFY(window.isVisible());
        auto *screen = root->findChild<QQuickItem *>(QStringLiteral("initErrorScreen"));
        QVERIFY(screen);
        const QString shown = textsBelow(screen).join(QLatin1Char('\n'));
        QVERIFY2(shown.contains(QStringLiteral("The application encountered a critical error during startup and cannot continue.")),
                 qPrintable(shown));
        const QString error = screen->findChild<QQuickItem *>(QStringLiteral("errorText"))->property("text").toString();
        const QString stack = screen->findChild<QQuickItem *>(QStringLiteral("stackTraceText"))->property("text").toString();
        QCOMPARE(error, QStringLiteral("AppException: cannot load libostrel_native.so"));
        QVERIFY(stack.contains(QStringLiteral("nativeLibraryFailureShowsTheErrorScreen")));
        // "Copy Details" puts the exact report on the clipboard.
        QVERIFY(QMetaObject::invokeMethod(screen->findChild<QObject *>(QStringLiteral("copyDetails")), "clicked"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("=== ERROR ===\n") + error + QStringLiteral("\n\n=== STACK TRACE ===\n") + stack);
        QVERIFY(console.contains(QStringLiteral("exception: AppException: cannot load libostrel_native.so stack: ")));
        // The ports were filled before: the core's TUN rights come from the file-capability check.
        QVERIFY(dynamic_cast<FileCapabilityPrivileges *>(&globalState().privilegesPort()));
        // Nothing else of the start-up ran.
        QVERIFY(!globalState().hasContainer());
        QVERIFY(!application.bootstrap());
    }

    // A data folder the lock cannot be taken in is no other instance: the start-up error screen
    // names the folder and the reason, and a link a later start hands over is refused (nothing
    // would ever ask about it).
    void unusableDataFolderShowsTheErrorScreen() {
        QTemporaryDir dir;
        const QString lock = dir.filePath(QStringLiteral("Ostrel.lock"));
        QVERIFY(QDir().mkpath(lock)); // a folder where the lock file belongs: it cannot be opened
        singleInstanceLock().setResolvePath([lock] { return lock; });
        struct Restore {
            ~Restore() { singleInstanceLock().setResolvePath({}); }
        } restore;
        QQuickWindow window;
        window.resize(800, 600);
        ChannelMessenger messenger;
        ConsoleCapture console;
        Application application(&window, &messenger.app());
        application.initNative = []() -> QCoro::Task<> { co_return; };
        application.readOsVersion = [] { return 12; };
        QList<int> exits;
        application.exitProcess = [&exits](int code) { exits << code; };
        QSignalSpy mounted(&application, &Application::rootMounted);
        application.start();
        QVERIFY(mounted.wait(10000));
        QTRY_VERIFY(window.isVisible());
        auto *screen = application.rootItem()->findChild<QQuickItem *>(QStringLiteral("initErrorScreen"));
        QVERIFY(screen);
        QCOMPARE(screen->findChild<QQuickItem *>(QStringLiteral("errorText"))->property("text").toString(),
                 "AppException: The data folder " + dir.path() + " cannot be written: Is a directory");
        QVERIFY(!console.contains(QStringLiteral("another instance owns the data directory")));
        QVERIFY(exits.isEmpty());

        std::optional<MethodResponse> answer;
        MethodChannel(messenger.host(), ChannelNames::appLinks)
            .invokeMethod(AppLinks::method, ChannelMap{{AppLinks::linkKey, QStringLiteral("kyv://install-config?url=x")}},
                          [&answer](const MethodResponse &r) { answer = r; });
        QTRY_VERIFY(answer);
        QCOMPARE(answer->kind(), MethodResponse::Kind::Error);
        QCOMPARE(answer->error().message, QStringLiteral("the client could not start; its window tells why"));
    }

    // The error screen is the end of the road: closing its window or a quit request from the
    // desktop ends the process.
    void errorScreenQuitsOnCloseAndOnQuitRequests_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("window closed") << true;
        QTest::newRow("should-terminate") << false;
    }
    void errorScreenQuitsOnCloseAndOnQuitRequests() {
        QFETCH(bool, close);
        QQuickWindow window;
        window.resize(800, 600);
        Application application(&window, nullptr);
        application.initNative = []() -> QCoro::Task<> { throw AppException(QStringLiteral("no native library")); };
        QList<int> exits;
        application.exitProcess = [&exits](int code) { exits << code; };
        QSignalSpy mounted(&application, &Application::rootMounted);
        application.start();
        QVERIFY(mounted.wait(10000));
        QTRY_VERIFY(window.isVisible());
        QVERIFY(exits.isEmpty());
        if (close)
            window.close();
        else
            WindowService::current()->emitEvent(WindowEvent::shouldTerminate);
        QTRY_COMPARE(exits, QList<int>{0});
    }
};

QTEST_MAIN(ApplicationRootTest)
#include "application_root_test.moc"
