// A profile's overrides from the profile card to the real OstrelCore: the profiles page opens the
// override page through the card's More menu, the page's standard, script and custom editors
// change the profile, and leaving the page applies it again. Each time the configuration the core
// was given holds the change, and curl through the mixed port goes where the rules now say: a
// local origin reached through a local upstream proxy or directly.

#include "end_to_end_support.h"
#include "state_test_support.h"

#include "common/app_path.h"
#include "common/debouncer.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "native_bridge/native_bridge.h"
#include "profile_and_network/profile_ops.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStyleHints>
#include <QHttpServer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

void registerAppLocalizationsForQml();

namespace {

// An HTTP proxy stand-in: it answers every request itself (after a CONNECT, the request inside
// the tunnel), so a body that says so proves the request went through it. It records the first
// request line of every connection.
class Upstream : public QTcpServer {
public:
    Upstream() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QStringList requests;

private:
    void serve(QTcpSocket *socket) {
        QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0) {
            socket->setProperty("seen", seen);
            return;
        }
        const QByteArray head = seen.left(end);
        socket->setProperty("seen", seen.mid(end + 4));
        if (!socket->property("tunnel").toBool())
            requests << QString::fromLatin1(head.left(head.indexOf("\r\n")));
        if (head.startsWith("CONNECT ")) {
            socket->setProperty("tunnel", true);
            socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nvia upstream");
        socket->disconnectFromHost();
    }
};

QByteArray fileText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename T>
T finish(QCoro::Task<T> &&task) {
    auto outcome = test::await<T>(std::move(task), 20000);
    if (!outcome->done)
        throw AppException(QStringLiteral("timed out"));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return *outcome->value;
}

// Every item below `item`, depth first.
void collect(QQuickItem *item, QList<QQuickItem *> &out) {
    out << item;
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

QQuickItem *findItem(QQuickWindow &window, const std::function<bool(QQuickItem *)> &match) {
    QList<QQuickItem *> items;
    collect(window.contentItem(), items);
    for (QQuickItem *item : std::as_const(items))
        if (item->isVisible() && match(item))
            return item;
    return nullptr;
}

QQuickItem *byName(QQuickWindow &window, const QString &name) {
    return findItem(window, [&](QQuickItem *item) { return item->objectName() == name; });
}

// A row of an open popup menu by its label.
QQuickItem *menuRow(QQuickWindow &window, const QString &label) {
    return findItem(window, [&](QQuickItem *item) {
        const QVariant entry = item->property("item");
        if (!entry.isValid() || !item->metaObject()->indexOfSignal("tapped()"))
            return false;
        const QJSValue value = entry.value<QJSValue>();
        return value.isObject() && value.property(QStringLiteral("label")).toString() == label;
    });
}

// A click as a user makes it: never so soon after the last one that the two read as a double click.
bool click(QQuickWindow &window, QQuickItem *item) {
    if (!item)
        return false;
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, at.toPoint());
    return true;
}

const char *windowQml = R"(
import QtQuick
import QtQuick.Window
import Ostrel.Widgets
import Ostrel.Views
Window {
    width: 1000
    height: 800
    visible: true
    NavigatorHost {
        objectName: "host"
        anchors.fill: parent
        initialPage: Component { ProfilesView {} }
    }
}
)";

} // namespace

class OverwriteEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(testRoot().isValid());
        useTestRootFolders();
        QVERIFY(QFileInfo(QStringLiteral(OSTREL_BIN_DIR "/OstrelCore")).isExecutable());
        auto init = test::await<void>(NativeBridge::init());
        QVERIFY2(!init->error, qPrintable(init->errorText()));
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        AppLocalizations::load(Locale{QStringLiteral("en")});
        registerAppLocalizationsForQml();
        registerStateBridgeTypes();
    }

    void overridesFromTheProfileCardReachTheCore() {
        FakeClock clock;
        e2e::RealCore realCore(testRoot().filePath(QStringLiteral("resources")), QStringLiteral("OstrelSocket_override.sock"), &clock);
        QVERIFY(realCore.geoFilesWritten());
        CoreController &controller = *realCore.controller;
        CoreEventManager &events = realCore.events;

        // A local origin and a local upstream proxy; the profile sends everything DIRECT and has a
        // proxy for the upstream.
        QHttpServer origin;
        origin.route(QStringLiteral("/"), [] { return QStringLiteral("hello from origin"); });
        const quint16 originPort = origin.listen(QHostAddress::LocalHost, 0);
        QVERIFY(originPort != 0);
        Upstream upstream;
        QVERIFY(upstream.serverPort() != 0);
        // The test host goes by name (a rule can name it); the other address by its IP.
        const QString testHost = QStringLiteral("http://localhost:%1/").arg(originPort);
        const QString other = QStringLiteral("http://127.0.0.1:%1/").arg(originPort);
        const quint16 mixedPort = testports::freePort();
        Profile profile = Profile::normal(QStringLiteral("Card"));
        profile.id = 1;
        QDir().mkpath(QFileInfo(appPath().getProfilePath(1)).absolutePath());
        {
            QFile file(appPath().getProfilePath(1));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("proxies:\n  - {name: Up, type: http, server: 127.0.0.1, port: %1}\n"
                                      "proxy-groups:\n  - {name: Pick, type: select, proxies: [DIRECT, Up]}\n"
                                      "rules:\n  - MATCH,DIRECT\n")
                           .arg(upstream.serverPort())
                           .toUtf8());
        }
        // The script of the script override adds a rule for the test host, the custom data
        // send it to a group of their own.
        const Script script = ScriptExt::save(
            Script::create(QStringLiteral("route")),
            QStringLiteral("const main = (config) => ({...config, rules: ['DOMAIN-SUFFIX,localhost,Up', ...config.rules]});"));
        DbFolder folder;
        auto db = folder.open(realClock);
        await(db->restore({profile}, {script}, {}, {}, {}));
        ProxyGroup custom{.id = 77, .name = QStringLiteral("Mine"), .proxies = QList<QString>{QStringLiteral("Up")}};
        await(db->setProfileCustomData(1, {custom},
                                       {Rule::parse(QStringLiteral("DOMAIN,localhost,Mine")), Rule::parse(QStringLiteral("MATCH,DIRECT"))}));
        DataAccess access(*db);
        const PatchDravoConfig patch = e2e::patchOnFreePorts(mixedPort);
        Container container({dataAccessProvider.seed(&access), coreHandlerProvider.seed(&controller),
                             currentProfileIdProvider.seed(std::optional<qint64>(1)), initProvider.seed(false),
                             patchDravoConfigProvider.seed(patch)});
        globalState().setContainer(container);
        globalState().setDialogs(&DialogService::instance());
        const auto resetState = qScopeGuard([] {
            debouncer().cancel(FunctionTag::applyProfile);
            globalState().resetForTest();
        });
        QVERIFY(spinUntil([&] { return container.read(profilesProvider).size() == 1; }));
        CoreManager manager(container, events, [] { return true; });
        CoreAction &core = container.notifier(coreActionProvider);
        SetupAction &setup = container.notifier(setupActionProvider);
        finish(core.startCore());
        QCOMPARE(container.read(coreStatusProvider), CoreStatus::connected);
        finish(setup.initStatus());
        container.notifier(initProvider).setValue(true);
        QVERIFY(finish(setup.setRunning(true)));
        clock.advance(600ms);
        const QString config = appPath().configFilePath();
        QVERIFY(spinUntil([&] { return QFile::exists(config); }, 10000));
        QCOMPARE(e2e::fetchThrough(mixedPort, testHost), QByteArray("hello from origin"));

        // The profiles page in a window.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
        installStateContainer(engine, container);
        QQmlComponent component(&engine);
        component.setData(windowQml, QUrl(QStringLiteral("window.qml")));
        std::unique_ptr<QObject> made(component.create());
        QVERIFY2(made, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(made.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickWindow &w = *window;
        const auto top = [] { return Navigator::instance().top(); };

        // Opens the override page from the card's menu: More, then Override.
        const auto openOverride = [&]() -> QQuickItem * {
            if (!spinUntil([&] { return byName(w, QStringLiteral("profileMore")) != nullptr; }))
                return nullptr;
            click(w, byName(w, QStringLiteral("profileMore")));
            if (!spinUntil([&] { return menuRow(w, QStringLiteral("More")) != nullptr; }))
                return nullptr;
            click(w, menuRow(w, QStringLiteral("More")));
            if (!spinUntil([&] { return menuRow(w, QStringLiteral("Override")) != nullptr; }))
                return nullptr;
            click(w, menuRow(w, QStringLiteral("Override")));
            QQuickItem *page = nullptr;
            spinUntil([&] {
                page = byName(w, QStringLiteral("overwriteView"));
                return page && page->isVisible();
            });
            return page;
        };
        // Leaves the page and waits for the configuration the core is given to contain the text.
        const auto leaveAndAwait = [&](const QByteArray &expected) {
            QQuickItem *open = byName(w, QStringLiteral("overwriteView"));
            QPointer<QObject> pageState = open ? open->property("viewState").value<QObject *>() : nullptr;
            Navigator::instance().back();
            // The popped page goes by a deferred delete, as the main loop would run it.
            if (!spinUntil([&] {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return pageState.isNull();
                }, 5000)) {
                qWarning("the override page is still open");
                return false;
            }
            if (spinUntil([&] { return fileText(config).contains(expected); }, 15000))
                return true;
            qWarning("the configuration lacks %s:\n%s", expected.constData(), fileText(config).constData());
            return false;
        };
        const auto viewState = [&](QQuickItem *page) { return page->property("viewState").value<QObject *>(); };

        // (a) Standard: a rule sending the test host to the catch-all target, and that target set
        // to the upstream proxy in its sheet.
        QQuickItem *page = openOverride();
        QVERIFY(page);
        QObject *state = viewState(page);
        QCOMPARE(state->property("overwriteType").toString(), QStringLiteral("standard"));
        QVERIFY(click(w, byName(w, QStringLiteral("addRuleButton"))));
        QVERIFY(spinUntil([&] { return top() && top()->kind() == u"dialog" && byName(w, QStringLiteral("contentField")); }));
        // The dialog is a popup of the navigator's host.
        QObject *dialog = byName(w, QStringLiteral("host"))->findChild<QObject *>(QStringLiteral("ruleDialog"));
        QVERIFY(dialog);
        auto *dialogState = dialog->property("dialogState").value<QObject *>();
        QVERIFY(dialogState);
        dialogState->setProperty("content", QStringLiteral("localhost"));
        QMetaObject::invokeMethod(dialogState, "selectTarget", Q_ARG(QString, QStringLiteral("MATCH")));
        QMetaObject::invokeMethod(dialog, "submit");
        QVERIFY(spinUntil([&] { return state->property("addedRules").toList().size() == 1; }));
        QVERIFY(click(w, byName(w, QStringLiteral("matchTargetRow"))));
        QVERIFY(spinUntil([&] { return state->property("configLoaded").toBool() && top() && top()->kind() == u"sheet"; }));
        QQuickItem *sheet = top()->item();
        QVERIFY(sheet);
        QVERIFY(QMetaObject::invokeMethod(sheet, "selected", Q_ARG(QVariant, QStringLiteral("Up"))));
        QVERIFY(spinUntil([&] { return state->property("matchTarget").toString() == u"Up"; }));
        QVERIFY(leaveAndAwait("DOMAIN,localhost,Up"));
        QCOMPARE(e2e::fetchThrough(mixedPort, testHost), QByteArray("via upstream"));
        QVERIFY2(upstream.requests.last().contains(QStringLiteral("localhost:%1").arg(originPort)),
                 qPrintable(upstream.requests.join(u'\n')));
        QCOMPARE(e2e::fetchThrough(mixedPort, other), QByteArray("hello from origin"));

        // (b) Script: the script adds its own rule; the standard rule stays stored but is not used.
        page = openOverride();
        QVERIFY(page);
        state = viewState(page);
        QVERIFY(click(w, byName(w, QStringLiteral("typeCard_script"))));
        QVERIFY(spinUntil([&] { return byName(w, QStringLiteral("scriptOption_route")) != nullptr; }));
        QVERIFY(click(w, byName(w, QStringLiteral("scriptOption_route"))));
        QVERIFY(spinUntil([&] { return state->property("scriptId").toString() == QString::number(script.id); }));
        QVERIFY(leaveAndAwait("DOMAIN-SUFFIX,localhost,Up"));
        QVERIFY(!fileText(config).contains("DOMAIN,localhost,Up"));
        QCOMPARE(e2e::fetchThrough(mixedPort, testHost), QByteArray("via upstream"));
        QCOMPARE(e2e::fetchThrough(mixedPort, other), QByteArray("hello from origin"));

        // (c) Custom: the profile's own group and rules replace the configuration's.
        page = openOverride();
        QVERIFY(page);
        QVERIFY(click(w, byName(w, QStringLiteral("typeCard_custom"))));
        QVERIFY(spinUntil([&] { return byName(w, QStringLiteral("customContent")) != nullptr; }));
        QQuickItem *customContent = byName(w, QStringLiteral("customContent"));
        auto *customState = customContent->property("customState").value<QObject *>();
        QVERIFY(spinUntil([&] { return customState->property("groupCount").toInt() == 1 && customState->property("ruleCount").toInt() == 2; }));
        QVERIFY(leaveAndAwait("DOMAIN,localhost,Mine"));
        const QByteArray applied = fileText(config);
        QVERIFY2(applied.contains("Mine") && !applied.contains("DOMAIN-SUFFIX,localhost,Up") && !applied.contains("Pick"), applied.constData());
        QVERIFY(spinUntil([&] {
            const QList<Group> groups = container.read(groupsProvider);
            return std::any_of(groups.cbegin(), groups.cend(), [](const Group &g) { return g.name == u"Mine"; });
        }, 10000));
        const qsizetype before = upstream.requests.size();
        QCOMPARE(e2e::fetchThrough(mixedPort, testHost), QByteArray("via upstream"));
        QCOMPARE(upstream.requests.size(), before + 1);
        QCOMPARE(e2e::fetchThrough(mixedPort, other), QByteArray("hello from origin"));
        QCOMPARE(upstream.requests.size(), before + 1);

        made.reset();
        QVERIFY(finish(setup.setRunning(false)));
    }

private:
    SystemClock realClock;
};

QTEST_MAIN(OverwriteEndToEndTest)
#include "overwrite_end_to_end_test.moc"
