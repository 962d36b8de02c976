// The proxies page's state objects and models against the real OstrelCore. With a profile of
// several groups: a card's tap moves the traffic through the mixed port (checked with curl), a
// group's delay test shows pending marks and then delays, the url-test group shows the core's pick,
// and a display setting reaches the settings cell. With a proxy provider served by a local HTTP
// server: an update fetches again and the page shows the new count, and a side-loaded file lands
// below the profile's provider folder under the client's name, and the core serves its proxies.

#include "real_core_support.h"
#include "state_test_support.h"
#include "test_ports.h"

#include "profile_and_network/make_real_profile.h"
#include "profile_and_network/picker.h"
#include "common/yaml.h"
#include "l10n/app_localizations.h"
#include "native_bridge/native_bridge.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "ui/views/proxies/proxies_page_state.h"
#include "ui/views/proxies/proxy_group_model.h"
#include "ui/views/proxies/providers_model.h"

#include <QHttpServer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// Answers every request with a body after a fixed delay.
class Origin : public QTcpServer {
public:
    // The delay runs from the arrival of a request to its answer, so Origin(300) gives any client
    // a response time of at least about 300 ms.
    explicit Origin(int delayMs) : _delayMs(delayMs) {
        // Port 0 lets the system pick a free port, which url() reads back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting clients, so the queue is
            // drained until it gives null.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    // Data that arrives after this mark finds the property set and returns early,
                    // so one connection never gets a second answer.
                    socket->setProperty("answered", true);
                    // The socket is the timer's context object: if the client hangs up and the
                    // socket is deleted during the delay, the callback is dropped and does not
                    // write to a dead socket.
                    QTimer::singleShot(_delayMs, socket, [socket] {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                        // The close waits until the written bytes have gone out, and the
                        // disconnected signal then frees the socket.
                        socket->disconnectFromHost();
                    });
                });
                // The server owns its sockets and would keep each one until its own end.
                // deleteLater frees them earlier, and only after the running signal handlers have
                // returned.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(serverPort()); }

private:
    int _delayMs;
};

// curl through the mixed port, keeping the event loop running meanwhile: its output or "".
QByteArray curlThrough(quint16 port, const QString &url) {
    // A failed transfer and an empty body both come back as an empty array, so the callers read
    // "hello" as traffic that got through and emptiness as traffic that was blocked.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("5"),
                                        QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(port), url});
    // A blocking wait would deadlock the check, because the Origin that must answer curl lives in
    // this same thread. The 15 s limit is wider than curl's own 5 s, so curl gives up first and
    // leaves an exit code.
    spinUntil([&] { return curl.state() == QProcess::NotRunning; }, 15000);
    return curl.exitCode() == 0 ? curl.readAllStandardOutput() : QByteArray();
}

// A role of the row of `proxy` in a group's grid model; invalid when no row shows it.
QVariant roleOf(const ProxyGroupModel &model, const QString &proxy, ProxyGroupModel::Role role) {
    // Rows are searched by name because their positions may change. The invalid value for a
    // missing proxy converts to false or 0, so it reads as not selected, not pending and without a
    // delay.
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row), ProxyGroupModel::NameRole).toString() == proxy)
            return model.data(model.index(row), role);
    return {};
}

// The names come in row order, so comparing the list checks the sorting as well as the content.
QStringList namesOf(const ProxyGroupModel &model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row), ProxyGroupModel::NameRole).toString();
    return names;
}

// A provider's content: http proxies of the given names.
QByteArray proxyList(const QStringList &names) {
    // The entries only have to parse: the provider test checks names and counts and sends no
    // traffic of its own through them.
    QByteArray text = "proxies:\n";
    for (const QString &name : names)
        text += "  - {name: " + name.toUtf8() + ", type: http, server: 127.0.0.1, port: 9}\n";
    return text;
}

// Hands the side-load flow one file, as the file dialog would.
class OneFileDialogs : public FileDialogs {
public:
    explicit OneFileDialogs(QString path) : _path(std::move(path)) {}
    // The path is returned at once and again on every call, so the side-load flow runs without a
    // window. The other two dialogs give no value.
    QCoro::Task<std::optional<QString>> openFile(QString) override { co_return _path; }
    QCoro::Task<std::optional<QString>> openImage(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString, QByteArray) override { co_return std::nullopt; }

private:
    QString _path;
};

// The objects made here depend on the engine, so a caller must declare the engine first and let
// the view be destroyed before it.
std::unique_ptr<QObject> createView(QQmlEngine &engine, const char *qml) {
    QQmlComponent component(&engine);
    // The QML comes from memory. The URL only gives it a base address and a name to show in error
    // messages.
    component.setData(qml, QUrl(QStringLiteral("page.qml")));
    // A QML error gives a null object. The component's message is printed here because the
    // component, and the message with it, ends with this function.
    std::unique_ptr<QObject> view(component.create());
    if (!view)
        qWarning("%s", qPrintable(component.errorString()));
    return view;
}

// The object names are what findChild looks up on the C++ side, and each groupName must match a
// group of the applied configuration.
const char *pageQml = R"(
import QtQuick
import Ostrel.Widgets
Item {
    ProxiesPageState { objectName: "page" }
    ProxyGroupModel { objectName: "pick"; groupName: "Pick" }
    ProxyGroupModel { objectName: "auto"; groupName: "Auto" }
}
)";

// Subs is the group built from the provider, so one view shows both the provider's count and the
// proxies that come out of it.
const char *providersQml = R"(
import QtQuick
import Ostrel.Widgets
Item {
    ProvidersModel { objectName: "providers"; providerType: "Proxy" }
    ProxyGroupModel { objectName: "subs"; groupName: "Subs" }
}
)";

} // namespace

// Both tests take the same path: start a core on its own socket, apply a configuration, seed a
// container with the core's controller and a stored profile, then build the QML objects on that
// container and drive them. What the core does is checked from outside, by curl or by the file on
// disk.
class ProxiesPageEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // This runs once, before both tests, so the bridge and the QML types are ready when the
        // first engine loads its text.
        runTask(NativeBridge::init());
        registerStateBridgeTypes();
    }

    void pickDelayAndSettingsThroughTheRealCore() {
        RealCore core(QStringLiteral("OstrelSocket_page.sock"));
        QVERIFY(core.start());
        Origin origin(0);
        Origin slow(300); // the test URL: answers late enough to see the pending marks
        // The port is chosen here and not left to the core, because curl has to be told the same
        // number.
        const quint16 mixedPort = testports::freePort();
        // MATCH,Pick sends every connection to the Pick group, so the chosen card alone decides
        // whether curl gets an answer. The marker %2 appears twice, and one arg() call fills both
        // places.
        const QString config = QStringLiteral("mixed-port: %1\nproxy-groups:\n"
                                              "  - {name: Pick, type: select, proxies: [DIRECT, REJECT], url: '%2'}\n"
                                              "  - {name: Auto, type: url-test, proxies: [DIRECT], url: '%2'}\n"
                                              "rules:\n  - MATCH,Pick\n")
                                   .arg(mixedPort)
                                   .arg(slow.url());
        QCOMPARE(core.apply(config.toUtf8()), QString());
        QVERIFY(runTask(core.controller->startListener(), 15000));

        DbFolder folder;
        std::unique_ptr<Database> db = folder.open();
        Profile profile;
        profile.id = 5;
        profile.label = QStringLiteral("p");
        // The profile is stored under id 5, the same id that is seeded as the current one below.
        // Without the match currentProfileProvider would stay empty.
        await(db->restore({profile}, {}, {}, {}, {}));
        FlakyAccess access(*db);
        AppSettingProps settings;
        // This is the same slow address as the groups' own url, so a measurement takes 300 ms
        // whichever of the two settings it uses.
        settings.testUrl = slow.url();
        // The seeds hold plain pointers to the access object and the controller, so both are
        // declared before the container and outlive it.
        Container container({dataAccessProvider.seed(&access), coreHandlerProvider.seed(core.controller.get()),
                             currentProfileIdProvider.seed(5), coreStatusProvider.seed(CoreStatus::connected),
                             appSettingProvider.seed(settings)});
        // The profile is read from the database asynchronously, so the test waits for it before
        // any action that works on the current profile.
        QVERIFY(spinUntil([&] { return container.read(currentProfileProvider).has_value(); }));
        // The groups are fetched before the view exists, so the checks right after its creation
        // already find rows.
        runTask(container.notifier(proxiesActionProvider).updateGroups(), 15000);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
        // The container goes into the engine before createView, so it is in place when the QML
        // objects are built.
        installStateContainer(engine, container);
        std::unique_ptr<QObject> view = createView(engine, pageQml);
        QVERIFY(view);
        auto *page = view->findChild<ProxiesPageState *>(QStringLiteral("page"));
        auto *pick = view->findChild<ProxyGroupModel *>(QStringLiteral("pick"));
        auto *autoPick = view->findChild<ProxyGroupModel *>(QStringLiteral("auto"));
        QVERIFY(page && pick && autoPick);
        const auto selected = [&](const QString &proxy) { return roleOf(*pick, proxy, ProxyGroupModel::SelectedRole).toBool(); };

        // One tab per group; the url-test group shows the core's pick.
        QCOMPARE(page->groupNames(), (QStringList{"Pick", "Auto"}));
        // A select group with no earlier choice starts on its first entry, and DIRECT is listed
        // first in Pick.
        QVERIFY(selected(QStringLiteral("DIRECT")));
        QVERIFY(roleOf(*autoPick, QStringLiteral("DIRECT"), ProxyGroupModel::SelectedRole).toBool());

        // Tapping a card moves the traffic.
        QCOMPARE(curlThrough(mixedPort, origin.url()), QByteArray("hello"));
        QVERIFY(pick->select(QStringLiteral("REJECT")));
        // No event loop turn lies between select() and this check, so the card must change at
        // once. The traffic may follow later and is polled below.
        QVERIFY(selected(QStringLiteral("REJECT")) && !selected(QStringLiteral("DIRECT")));
        // Each round starts a new curl and so a new connection, which takes the route picked at
        // that moment.
        QVERIFY(spinUntil([&] { return curlThrough(mixedPort, origin.url()).isEmpty(); }, 10000));
        QVERIFY(pick->select(QStringLiteral("DIRECT")));
        // Getting "hello" again shows that the empty answers came from the pick and not from an
        // origin that had stopped.
        QVERIFY(spinUntil([&] { return curlThrough(mixedPort, origin.url()) == "hello"; }, 10000));

        // A group's delay test: pending marks, then delays, each card measured with its group's URL.
        const auto role = [&](const QString &proxy, ProxyGroupModel::Role r) { return roleOf(*pick, proxy, r); };
        page->delayTestGroup(QStringLiteral("Pick"));
        // The test URL holds its answer back for 300 ms, so the pending mark stays long enough for
        // the polling to see it.
        QVERIFY(spinUntil([&] { return role(QStringLiteral("DIRECT"), ProxyGroupModel::PendingRole).toBool(); }, 5000));
        // Both conditions are read in the same round, so the wait ends only when the mark is gone
        // and a delay has taken its place.
        QVERIFY(spinUntil([&] {
            return !role(QStringLiteral("DIRECT"), ProxyGroupModel::PendingRole).toBool() &&
                   role(QStringLiteral("DIRECT"), ProxyGroupModel::HasDelayRole).toBool();
        }, 10000));
        const int directDelay = role(QStringLiteral("DIRECT"), ProxyGroupModel::DelayRole).toInt();
        // The slow origin cannot answer in under 300 ms. A smaller figure would mean that another
        // URL was measured.
        QVERIFY2(directDelay >= 300, qPrintable(QString::number(directDelay)));
        QVERIFY(spinUntil([&] { return role(QStringLiteral("REJECT"), ProxyGroupModel::HasDelayRole).toBool(); }, 10000));
        // A failed measurement counts as a result: HasDelayRole is true and the negative value
        // marks the failure.
        QVERIFY(role(QStringLiteral("REJECT"), ProxyGroupModel::DelayRole).toInt() < 0);
        QVERIFY(!role(QStringLiteral("REJECT"), ProxyGroupModel::PendingRole).toBool());

        // Display settings land in the settings cell.
        QVERIFY(page->setStyle(QStringLiteral("cardType"), QStringLiteral("min")));
        QVERIFY(page->setStyle(QStringLiteral("type"), QStringLiteral("list")));
        QCOMPARE(container.read(proxiesStyleSettingProvider).cardType, ProxyCardType::min);
        QVERIFY(!page->tabMode());
        // A value that is not one of the card types is refused with false.
        QVERIFY(!page->setStyle(QStringLiteral("cardType"), QStringLiteral("huge")));
    }

    void providersUpdateAndSideLoadThroughTheRealCore() {
        NoticeRecorder notices; // loads the English texts; catches the error notices
        RealCore core(QStringLiteral("OstrelSocket_providers.sock"));
        QVERIFY(core.start());
        // The route below captures this variable by reference, so assigning a new list later
        // changes what the next fetch receives.
        QByteArray served = proxyList({QStringLiteral("S1"), QStringLiteral("S2")});
        QHttpServer server;
        server.route(QStringLiteral("/subs"), [&] { return QHttpServerResponse("text/plain", served); });
        const quint16 serverPort = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(serverPort != 0);
        const QString url = QStringLiteral("http://127.0.0.1:%1/subs").arg(serverPort);

        // The profile names a file of its own outside the home; the client puts the provider's file
        // below the profile's provider folder under a name of its choosing.
        const qint64 profileId = 5;
        MakeRealProfileState state;
        state.profilesPath = core.paths.profilesPath();
        state.profileId = profileId;
        state.rawConfig = Json::parse(R"({"proxy-providers": {"subs": {"type": "http", "path": "../../../outside.yaml",
                                                                        "interval": 0}},
                                          "proxy-groups": [{"name": "Subs", "type": "select", "use": ["subs"]}],
                                          "rules": ["MATCH,Subs"]})");
        // The address is filled in after parsing because the server's port is known only at run
        // time.
        state.rawConfig["proxy-providers"]["subs"]["url"] = url.toStdString();
        const Json real = makeRealConfig(state);
        // Only the sections this test needs are taken from the generated configuration. No traffic
        // goes through the proxy here, so no port is chosen for it.
        const Json config{{"mixed-port", 0},
                          {"proxy-providers", real["proxy-providers"]},
                          {"proxy-groups", real["proxy-groups"]},
                          {"rules", real["rules"]}};
        // The expected file is worked out from the provider's name joined to its URL. The
        // comparison below shows that the generated configuration uses this path in place of the
        // one the profile asked for.
        const QString file = providerFilePath(state.profilesPath, profileId, QStringLiteral("proxies"),
                                              QStringLiteral("subs@") + url);
        QCOMPARE(QString::fromStdString(config["proxy-providers"]["subs"]["path"].get<std::string>()), file);
        QCOMPARE(core.apply(QByteArray::fromStdString(yaml.encodeUtf8(config))), QString());

        DbFolder folder;
        std::unique_ptr<Database> db = folder.open();
        Profile profile;
        profile.id = profileId;
        profile.label = QStringLiteral("p");
        await(db->restore({profile}, {}, {}, {}, {}));
        FlakyAccess access(*db);
        Container container({dataAccessProvider.seed(&access), coreHandlerProvider.seed(core.controller.get()),
                             currentProfileIdProvider.seed(profileId), coreStatusProvider.seed(CoreStatus::connected)});
        globalState().setContainer(container);
        // The guard also runs when a failed QVERIFY returns early. It is declared after the
        // container, so the global state lets go of the container before that is destroyed.
        const auto resetState = qScopeGuard([] { globalState().resetForTest(); });
        QVERIFY(spinUntil([&] { return container.read(currentProfileProvider).has_value(); }));
        // The core loads the provider in its own time, so each round asks again until the two
        // served proxies have been counted.
        QVERIFY(spinUntil([&] {
            runTask(container.notifier(providersProvider).syncProviders(), 15000);
            const QList<ExternalProvider> providers = container.read(providersProvider);
            return providers.size() == 1 && providers.first().count == 2;
        }, 10000));
        // This comes after the wait for the provider, so the Subs group is fetched with S1 and S2
        // already in it.
        runTask(container.notifier(proxiesActionProvider).updateGroups(), 15000);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
        installStateContainer(engine, container);
        std::unique_ptr<QObject> view = createView(engine, providersQml);
        QVERIFY(view);
        auto *providers = view->findChild<ProvidersModel *>(QStringLiteral("providers"));
        auto *subs = view->findChild<ProxyGroupModel *>(QStringLiteral("subs"));
        QVERIFY(providers && subs);
        const AppLocalizations &texts = currentAppLocalizations();
        // The row is read anew on each call, so the lambda can serve as a polling condition.
        const auto meta = [&] { return providers->data(providers->index(0), ProvidersModel::MetaRole).toStringList(); };
        QCOMPARE(providers->rowCount(), 1);
        QVERIFY2(meta().contains(texts.proxiesCount(2)), qPrintable(meta().join(u',')));
        QCOMPARE(namesOf(*subs), (QStringList{"S1", "S2"}));
        QCOMPARE(QFileInfo(file).exists(), true);

        // An update fetches again: the new count on the page, a later update time, the new proxies.
        served = proxyList({QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")});
        // The time must be taken before the update starts, since the check below asks for a
        // strictly later one.
        const QDateTime firstUpdate = container.read(providersProvider).first().updateAt;
        // The call is not awaited, so its effect is polled. The group's rows get a wait of their
        // own because they may follow the provider's count later.
        providers->updateProvider(QStringLiteral("subs"));
        QVERIFY(spinUntil([&] { return meta().contains(texts.proxiesCount(3)); }, 10000));
        QVERIFY(container.read(providersProvider).first().updateAt > firstUpdate);
        QVERIFY(spinUntil([&] { return subs->count() == 3; }, 10000));
        QVERIFY(!providers->data(providers->index(0), ProvidersModel::UpdatingRole).toBool());

        // Side-loading a picked file: its content in the provider's own file, nothing outside, and
        // the core serves its proxies.
        const QByteArray picked = proxyList({QStringLiteral("L1"), QStringLiteral("L2"), QStringLiteral("L3"), QStringLiteral("L4")});
        const QString pickedPath = core.root.filePath(QStringLiteral("picked.yaml"));
        {
            // The inner block closes the file at its end, so all bytes are on disk before the
            // side-load reads them.
            QFile out(pickedPath);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(picked);
        }
        OneFileDialogs dialogs(pickedPath);
        picker().setDialogs(&dialogs);
        // The picker keeps a plain pointer to the local dialogs object. The guard is declared
        // after that object and so clears the pointer first, on an early return too.
        const auto resetPicker = qScopeGuard([] { picker().setDialogs(nullptr); });
        providers->sideLoad(QStringLiteral("subs"));
        // Four proxies differ from the three of the update before, so this text can only come from
        // the side-loaded file.
        QVERIFY(spinUntil([&] { return meta().contains(texts.proxiesCount(4)); }, 10000));
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // The comparison is byte for byte, so the picked content has to arrive unchanged and not
        // written out anew.
        QCOMPARE(stored.readAll(), picked);
        QVERIFY(!QFileInfo::exists(core.root.filePath(QStringLiteral("outside.yaml"))));
        // The full list is compared, so the side-loaded proxies must replace S1 to S3 and not join
        // them.
        QVERIFY(spinUntil([&] { return namesOf(*subs) == QStringList({"L1", "L2", "L3", "L4"}); }, 10000));
    }
};

QTEST_MAIN(ProxiesPageEndToEndTest)
#include "proxies_page_end_to_end_test.moc"
