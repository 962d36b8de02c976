// The application's requests against the real bundled core: routed through its mixed port while it
// runs (they show among its connections), direct for 127.0.0.1, and new profile files checked by
// the core's configuration test.
#include "common/app_path.h"
#include "common/file_ext.h"
#include "profile_and_network/profile_ops.h"
#include "profile_and_network/request.h"

#include "http_test_support.h"
#include "test_ports.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// Plays the native library's side of the core's socket: starts OstrelCore on a local socket and
// exchanges length-prefixed JSON frames with it.
class CoreLink : public QObject {
public:
    // The handlers are connected before start() listens, so the core's connection cannot arrive
    // unnoticed. The core's stderr is passed on to the test's own output.
    CoreLink() {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_server, &QLocalServer::newConnection, this, [this] {
            _peer = _server.nextPendingConnection();
            QObject::connect(_peer, &QLocalSocket::readyRead, this, [this] { readFrames(); });
        });
    }
    // Runs before the members are destroyed, so the socket and the temporary directories still
    // exist while the core shuts down. A core that ignores terminate() for 3 seconds is killed,
    // then waited for again.
    ~CoreLink() override {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(3000))
                _process.kill();
            _process.waitForFinished(3000);
        }
    }

    // Listening comes first because the core gets the socket path as its argument and connects
    // back to it. True means both that the process started and that _peer is set, with up to 5
    // seconds for either step.
    bool start() {
        const QString socket = _dir.path() + QStringLiteral("/core.sock");
        if (!_server.listen(socket))
            return false;
        _process.start(QStringLiteral(OSTREL_BIN_DIR "/OstrelCore"), {socket});
        return _process.waitForStarted(5000) && QTest::qWaitFor([this] { return _peer != nullptr; }, 5000);
    }
    // Looks synchronous but spins the event loop while waiting, which is what lets readFrames()
    // collect the answer. Needs a successful start(), since _peer is used unchecked. Gives a null
    // Json after 10 seconds without an answer, or when the answer has no "result".
    Json call(const QString &method, const Json &arguments = Json()) {
        const std::string id = std::to_string(++_nextId);
        Json message = Json::object();
        message["id"] = id;
        message["method"] = method.toStdString();
        message["arguments"] = arguments;
        const QByteArray payload = QByteArray::fromStdString(message.dump());
        QByteArray frame(4, '\0');
        // The prefix counts the payload without itself: 300 bytes of JSON give 2C 01 00 00 and a
        // frame of 304 bytes.
        qToLittleEndian<quint32>(quint32(payload.size()), frame.data());
        _peer->write(frame + payload);
        Json answer;
        (void)QTest::qWaitFor([&] {
            // Answers are matched by id, so their order does not matter. Old ones stay in the
            // list, but ids keep rising and cannot match a later call.
            for (const Json &m : _answers) {
                if (m.value("id", Json()) == Json(id)) {
                    answer = m.value("result", Json());
                    return true;
                }
            }
            return false;
        }, 10000);
        return answer;
    }
    QString home() const { return _home.path(); }

private:
    void readFrames() {
        _buffer += _peer->readAll();
        // One readyRead may bring part of a frame or several. With 14 bytes of a complete frame
        // and 3 of the next in the buffer, one message is taken and the 3 bytes wait for more.
        while (_buffer.size() >= 4) {
            const quint32 length = qFromLittleEndian<quint32>(_buffer.constData());
            if (_buffer.size() < qsizetype(4 + length))
                break;
            // With exceptions switched off, malformed JSON gives a discarded value, which is no
            // object and is dropped below. Messages with a "method" are not answers to call() and
            // are dropped too.
            const Json message = Json::parse(_buffer.mid(4, length).toStdString(), nullptr, false);
            _buffer.remove(0, 4 + length);
            if (message.is_object() && !message.contains("method"))
                _answers << message;
        }
    }

    QTemporaryDir _dir;
    QTemporaryDir _home;
    QLocalServer _server;
    // Null until the core connects, which start() waits for. The socket belongs to _server.
    QLocalSocket *_peer = nullptr;
    QProcess _process;
    QByteArray _buffer;
    QList<Json> _answers;
    int _nextId = 0;
};

// The destination ports of the core's open connections.
QList<int> connectionPorts(CoreLink &core) {
    QList<int> ports;
    const Json answer = core.call(QStringLiteral("getConnections"));
    // Takes either an object with a "connections" list or the bare list. Anything else, such as
    // the null of a timed-out call, gives no ports.
    const Json list = answer.is_object() ? answer.value("connections", Json::array()) : answer;
    if (!list.is_array())
        return ports;
    for (const Json &connection : list) {
        const Json metadata = connection.value("metadata", Json::object());
        // The port may come as text or as a number: "8080" and 8080 both give 8080.
        const Json port = metadata.value("destinationPort", Json());
        if (port.is_string())
            ports << QString::fromStdString(port.get<std::string>()).toInt();
        else if (port.is_number())
            ports << port.get<int>();
    }
    return ports;
}

} // namespace

// One core serves both tests: initTestCase() starts it and the CoreLink destructor stops it. The
// application's own directories are temporary and separate from the core's home.
class HttpCoreRouteTest : public QObject {
    Q_OBJECT

    CoreLink _core;
    quint16 _mixedPort = 0;
    QTemporaryDir _appHome;
    QTemporaryDir _appTemp;

private Q_SLOTS:
    // The order matters: the directories, the core process, its initialisation, the config file,
    // the setup call, then the listener. A failed check here makes Qt Test skip the tests.
    void initTestCase() {
        const QString home = _appHome.path();
        const QString temporary = _appTemp.path();
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}});
        QVERIFY(_core.start());
        QCOMPARE(_core.call(QStringLiteral("initDravo"), {{"home-dir", _core.home().toStdString()}, {"version", 14}}), Json(true));
        _mixedPort = testports::freePort();
        // MATCH,DIRECT makes the core dial the target itself, so a request routed through the
        // mixed port still ends at the local origin.
        FileExt::safeWriteAsString(_core.home() + QStringLiteral("/config.yaml"),
                                   QStringLiteral("mixed-port: %1\nallow-lan: false\nrules:\n  - MATCH,DIRECT\n").arg(_mixedPort));
        QCOMPARE(_core.call(QStringLiteral("setupConfig"), {{"selected-map", Json::object()}, {"test-url", ""}}), Json(""));
        QCOMPARE(_core.call(QStringLiteral("startListener")), Json(true));
    }

    // Sends three requests to one origin, which sees them as connections 0, 1 and 2. The origin
    // holds its answers back, so the connection is still open while the core is asked for its
    // list.
    void requestsGoThroughTheRunningCore() {
        HeldServer origin;
        bool started = true;
        OstrelHttpOverrides overrides;
        // The reader captures started by reference, so changing the variable later is enough to
        // report the core as stopped to the same client.
        overrides.setStateReader([&] { return HttpRouteState{.started = started, .mixedPort = _mixedPort}; });
        HttpClient client(overrides);

        HttpRequest routed;
        routed.url = origin.url(QStringLiteral("/sub?token=1"), QStringLiteral("localhost"));
        auto viaCore = client.send(routed);
        QTRY_VERIFY(origin.hasRequest(0));
        // The core lists a connection once its worker has reported it (a few times a second).
        QTRY_VERIFY(connectionPorts(_core).contains(origin.port()));
        origin.write(0, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nprofile");
        QCOMPARE(runTask(std::move(viaCore)).body, QByteArray("profile"));
        // Wait for the entry to go. The later checks look for the same port, and a leftover entry
        // would look like a request that went through the core.
        QTRY_VERIFY(!connectionPorts(_core).contains(origin.port()));

        // 127.0.0.1 never goes through the core.
        HttpRequest direct;
        direct.url = origin.url(QStringLiteral("/sub"));
        auto bypass = client.send(direct);
        // The request must have reached the origin before the core's list is read; otherwise the
        // port could be absent just because nothing had connected yet.
        QTRY_VERIFY(origin.hasRequest(1));
        QVERIFY(!connectionPorts(_core).contains(origin.port()));
        origin.write(1, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\ndirect");
        QCOMPARE(runTask(std::move(bypass)).body, QByteArray("direct"));

        // With the core off, localhost goes direct too.
        started = false;
        client.clearConnections();
        // The same request that went through the core above, so the changed state is what makes
        // the difference.
        auto stopped = client.send(routed);
        QTRY_VERIFY(origin.hasRequest(2));
        QVERIFY(!connectionPorts(_core).contains(origin.port()));
        origin.write(2, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        QCOMPARE(runTask(std::move(stopped)).body, QByteArray("ok"));
    }

    // Runs a profile update twice against one route: first with a config the core accepts, then
    // with one it refuses, to show what is left on disk in both cases.
    void subscriptionThroughTheCoreCheckedByTheCore() {
        LocalHttpServer local;
        QByteArray served = "mixed-port: 7890\nproxies: []\nrules:\n  - MATCH,DIRECT\n";
        // served is captured by reference, so assigning a new body below changes what the next
        // update downloads.
        local.server.route(QStringLiteral("/sub"), [&served] {
            QHttpServerResponse response("text/yaml", served);
            response.addHeader("subscription-userinfo", "upload=10; download=20; total=300; expire=1767225600");
            response.addHeader("content-disposition", "attachment; filename=\"Home.yaml\"");
            return response;
        });
        local.listen();
        OstrelHttpOverrides overrides;
        overrides.setStateReader([&] { return HttpRouteState{.started = true, .mixedPort = _mixedPort}; });
        HttpClient client(overrides);
        Request request({}, &client);
        // Wraps the blocking call as a coroutine. The captured this lives in the closure, not in
        // the coroutine, so coreCheck must outlive the tasks using it. An answer that is not a
        // string, such as the null of a timeout, becomes "no_response".
        ProfileFileCheck coreCheck = [this](const QString &path) -> QCoro::Task<QString> {
            const Json answer = _core.call(QStringLiteral("validateConfig"), Json(path.toStdString()));
            co_return answer.is_string() ? QString::fromStdString(answer.get<std::string>()) : QStringLiteral("no_response");
        };

        // No label is set, so the "Home.yaml" expected below comes from the content-disposition
        // header. The id 5 selects the file that is read back.
        const Profile profile{.id = 5, .url = local.url(QStringLiteral("/sub"), QStringLiteral("localhost")).toString(),
                              .autoUpdateDuration = Duration(std::chrono::hours(24))};
        const Profile updated = runTask(ProfileExtension::update(profile, coreCheck, &request));
        QCOMPARE(updated.label, QStringLiteral("Home.yaml"));
        QCOMPARE(updated.subscriptionInfo->total, 300);
        QCOMPARE(updated.subscriptionInfo->expire, 1767225600);
        const QString file = appPath().getProfilePath(5);
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), served);
        // Closed so that the second open() below reads the file from its start again.
        saved.close();

        // The core refuses the next version; the old file stays.
        served = "proxies: [\n";
        const auto rejected = failureOf<MessageException>(ProfileExtension::update(updated, coreCheck, &request));
        QVERIFY(!rejected.message().isEmpty());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Written out in full because served already holds the refused text.
        QCOMPARE(saved.readAll(), QByteArray("mixed-port: 7890\nproxies: []\nrules:\n  - MATCH,DIRECT\n"));
        // Neither the accepted nor the refused update may leave a temporary file behind.
        QCOMPARE(QDir(appPath().privateDirPath()).entryList({QStringLiteral("temp*")}, QDir::Files), QStringList());
    }
};

// Creates an application object without a GUI; the sockets, the core process and the QTRY checks
// need its event loop.
QTEST_GUILESS_MAIN(HttpCoreRouteTest)
#include "http_core_route_test.moc"
