#include "profile_and_network/http_client.h"
#include "l10n/app_localizations.h"

#include "http_test_support.h"
#include "test_ports.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Answers one request on a thread of its own with a body that never ends and has no length, as
// fast as the client takes it (at most 512 MiB), and counts the bytes it sent.
class EndlessServer {
public:
    EndlessServer() {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~EndlessServer() {
        ::shutdown(_listener, SHUT_RDWR);
        _thread.join();
        ::close(_listener);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/endless").arg(_port)); }
    qint64 sent() const { return _sent.load(); }
    bool finished() const { return _finished.load(); }

private:
    void serve() {
        const int client = ::accept(_listener, nullptr, nullptr);
        if (client >= 0) {
            char head[4096];
            ::recv(client, head, sizeof head, 0);
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
            ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            const std::string chunk(64 * 1024, 'x');
            while (_sent.load() < 512LL * 1024 * 1024) {
                const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                _sent += n;
            }
            ::close(client);
        }
        _finished = true;
    }

    int _listener = -1;
    quint16 _port = 0;
    std::atomic<qint64> _sent{0};
    std::atomic<bool> _finished{false};
    std::thread _thread;
};

HttpStateReader readerOf(HttpRouteState state) {
    return [state] { return state; };
}

HttpRequest get(const QUrl &url) {
    HttpRequest request;
    request.url = url;
    return request;
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void proxyDecision_data() {
        QTest::addColumn<HttpRouteState>("state");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const HttpRouteState running{.started = true, .mixedPort = 7890};
        HttpRouteState withAuth = running;
        withAuth.credentials = {QStringLiteral("user:p@ss"), QStringLiteral("other:x")};
        HttpRouteState suspended = running;
        suspended.suspended = true;
        QTest::newRow("running") << running << "https://example.com/sub" << "PROXY localhost:7890";
        QTest::newRow("credentials") << withAuth << "https://example.com/sub" << "PROXY user:p@ss@localhost:7890";
        QTest::newRow("loopback address") << withAuth << "http://127.0.0.1:9090/x" << "DIRECT";
        QTest::newRow("localhost routed") << running << "http://localhost:9090/x" << "PROXY localhost:7890";
        QTest::newRow("suspended") << suspended << "https://example.com/sub" << "DIRECT";
        QTest::newRow("stopped") << HttpRouteState{.mixedPort = 7890} << "https://example.com/sub" << "DIRECT";
    }
    void proxyDecision() {
        QFETCH(HttpRouteState, state);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(findProxyForReader(readerOf(state), QUrl(url)), expected);
    }

    void proxyDecisionLogsWithoutSecrets() {
        ConsoleCapture console;
        findProxyForReader(readerOf({.started = true, .mixedPort = 1}),
                           QUrl(QStringLiteral("https://u:pw@example.com/api/sub/8f2c9a1be0d34f51?token=abc#f")));
        QCOMPARE(console.lines, QStringList{QStringLiteral("[APP] find https://example.com/api/sub/*** proxy: true")});
        // Without a state reader (before the state exists) everything goes direct, silently.
        OstrelHttpOverrides overrides;
        QCOMPARE(overrides.findProxyFor(QUrl(QStringLiteral("https://example.com/"))), QStringLiteral("DIRECT"));
        QCOMPARE(console.lines.size(), 1);
    }

    void redaction_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query and user") << "https://me:secret@host.test:8443/sub?token=x" << "https://host.test:8443/sub";
        QTest::newRow("uuid path") << "https://host.test/s/3f1c2a9e-77aa-4bcd-9e21-0123456789ab/config"
                                   << "https://host.test/s/***/config";
        QTest::newRow("long letters") << "https://host.test/api/abcdefghijklmnopqrst" << "https://host.test/api/***";
        QTest::newRow("plain words kept") << "http://host.test/modules/osubscribe.php" << "http://host.test/modules/osubscribe.php";
    }
    void redaction() {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(redactedUrl(QUrl(url)), expected);
    }

    void getReturnsStatusHeadersAndBody() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/file"), [](const QHttpServerRequest &request) {
            QHttpServerResponse response(request.value("User-Agent"));
            response.addHeader("X-Test", "one");
            return response;
        });
        local.listen();
        HttpClient client;
        HttpRequest request = get(local.url(QStringLiteral("/file")));
        request.headers = {{"User-Agent", "Kyv/v1.0.0"}};
        const HttpResponse response = runTask(client.send(request));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, QByteArray("Kyv/v1.0.0"));
        QCOMPARE(response.header("x-test"), std::optional<QString>(QStringLiteral("one")));
        QCOMPARE(response.header("missing"), std::nullopt);
    }

    void badStatusCarriesTheAnswer() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/gone"), [] {
            return QHttpServerResponse(QByteArray("{\"message\":\"no\"}"), QHttpServerResponse::StatusCode::NotFound);
        });
        local.listen();
        HttpClient client;
        const auto error = failureOf<HttpException>(client.send(get(local.url(QStringLiteral("/gone?key=secret")))));
        QCOMPARE(error.kind(), HttpFailureKind::badResponse);
        QVERIFY(error.isBadResponse());
        QCOMPARE(error.statusCode(), std::optional<int>(404));
        QCOMPARE(error.response()->body, QByteArray("{\"message\":\"no\"}"));
        QCOMPARE(compactError(error), QStringLiteral("HttpException(badResponse, HTTP 404)"));
        QVERIFY(!error.toString().contains(QStringLiteral("secret")));
        // The user is told the server's answer.
        AppLocalizations::load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt});
        QCOMPARE(userFacingErrorMessage(error, currentAppLocalizations()),
                 QStringLiteral("The server answered with an error: HTTP 404 Not Found"));

        HttpRequest any = get(local.url(QStringLiteral("/gone")));
        any.acceptAnyStatus = true;
        QCOMPARE(runTask(client.send(any)).statusCode, 404);
    }

    void onlyHttpAndHttpsAreFetched_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("qrc") << "qrc:/assets/images/icon.png";
        QTest::newRow("data") << "data:text/plain,hello";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x";
        QTest::newRow("no host") << "http:///path";
    }
    void onlyHttpAndHttpsAreFetched() {
        QFETCH(QString, url);
        HttpClient client;
        const auto error = failureOf<HttpException>(client.send(get(QUrl(url))));
        QCOMPARE(error.kind(), HttpFailureKind::unsupportedUrl);
        QVERIFY(!error.isBadResponse());
    }

    void redirectsStayOnHttp() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/to-file"), [] {
            QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
            response.addHeader("Location", "file:///etc/passwd");
            return response;
        });
        local.server.route(QStringLiteral("/to-ok"), [] {
            QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
            response.addHeader("Location", "/ok");
            return response;
        });
        local.server.route(QStringLiteral("/ok"), [] { return QHttpServerResponse("fine"); });
        for (int i = 1; i <= 3; ++i) {
            local.server.route(QStringLiteral("/hop%1").arg(i), [i] {
                QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
                response.addHeader("Location", i == 3 ? QByteArray("/ok") : QByteArray("/hop") + QByteArray::number(i + 1));
                return response;
            });
        }
        local.listen();
        HttpClient client;
        QCOMPARE(runTask(client.send(get(local.url(QStringLiteral("/to-ok"))))).body, QByteArray("fine"));
        QCOMPARE(runTask(client.send(get(local.url(QStringLiteral("/hop1"))))).body, QByteArray("fine"));
        // A redirect elsewhere than http or https is refused before it is followed.
        const auto error = failureOf<HttpException>(client.send(get(local.url(QStringLiteral("/to-file")))));
        QCOMPARE(compactError(error), QStringLiteral("HttpException(unsupportedUrl)"));
    }

    void secretsNeedHttpsOrLoopback() {
        HttpClient client;
        HttpRequest request = get(QUrl(QStringLiteral("http://portal.invalid/login")));
        request.method = "POST";
        request.body = "{}";
        request.carriesSecret = true;
        // Refused before any connection is made.
        QCOMPARE(failureOf<HttpException>(client.send(request)).kind(), HttpFailureKind::insecureTransport);

        LocalHttpServer local;
        local.server.route(QStringLiteral("/login"), [](const QHttpServerRequest &r) { return QHttpServerResponse(r.body()); });
        local.listen();
        request.url = local.url(QStringLiteral("/login"), QStringLiteral("localhost"));
        QCOMPARE(runTask(client.send(request)).body, QByteArray("{}"));
    }

    void timeoutAndCancelAreToldApart() {
        FakeClock clock;
        HttpClient client(httpOverrides(), &clock);
        HeldServer held;

        HttpRequest slow = get(held.url());
        slow.timeout = 10s;
        auto timedOut = client.send(slow);
        QTRY_VERIFY(held.hasRequest(0));
        clock.advance(9999ms);
        QCoreApplication::processEvents();
        QVERIFY(!timedOut.isReady());
        clock.advance(1ms);
        const auto timeout = failureOf<HttpException>(std::move(timedOut));
        QCOMPARE(timeout.kind(), HttpFailureKind::timeout);
        QCOMPARE(compactError(timeout), QStringLiteral("HttpException(timeout)"));

        HttpRequest cancelled = get(held.url());
        auto task = client.send(cancelled);
        QTRY_VERIFY(held.hasRequest(1));
        cancelled.cancel.cancel();
        QCOMPARE(failureOf<HttpException>(std::move(task)).kind(), HttpFailureKind::cancelled);

        // A token cancelled beforehand stops the request before it is sent.
        QCOMPARE(failureOf<HttpException>(client.send(cancelled)).kind(), HttpFailureKind::cancelled);
        QCOMPARE(held.connections(), 2);
    }

    void closingTheClientEndsItsRequests() {
        HeldServer held;
        auto client = std::make_unique<HttpClient>();
        auto task = client->send(get(held.url()));
        QTRY_VERIFY(held.hasRequest(0));
        client.reset();
        QCOMPARE(failureOf<HttpException>(std::move(task)).kind(), HttpFailureKind::connectionError);
    }

    void idleLimitRestartsOnData() {
        FakeClock clock;
        HttpClient client(httpOverrides(), &clock);
        HeldServer held;
        HttpRequest request = get(held.url());
        request.timeout = 60s;
        request.idleTimeout = 5s;
        // The clock moves only once the client has read what was written: on a busy machine the
        // bytes may take longer than any fixed wait.
        qint64 received = 0;
        request.onProgress = [&received](qint64 bytes, qint64) { received = bytes; };
        auto task = client.send(request);
        QTRY_VERIFY(held.hasRequest(0));
        held.write(0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        QTRY_COMPARE(received, 3);
        clock.advance(4s);
        held.write(0, "def");
        QTRY_COMPARE(received, 6);
        clock.advance(4s); // 8 s since the start, 4 s since the last data
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        clock.advance(1s);
        QCOMPARE(failureOf<HttpException>(std::move(task)).kind(), HttpFailureKind::timeout);
    }

    void bodiesAreLimited() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/big"), [] { return QHttpServerResponse(QByteArray(4096, 'x')); });
        local.listen();
        HttpClient client;
        HttpRequest request = get(local.url(QStringLiteral("/big")));
        request.maxBodySize = 4096;
        QCOMPARE(runTask(client.send(request)).body.size(), 4096);
        request.maxBodySize = 4095;
        QCOMPARE(failureOf<HttpException>(client.send(request)).kind(), HttpFailureKind::tooLarge);

        // Without a length the body is counted as it arrives, and the connection is dropped.
        HeldServer held;
        HttpRequest stream = get(held.url());
        stream.maxBodySize = 1000;
        auto task = client.send(stream);
        QTRY_VERIFY(held.hasRequest(0));
        held.write(0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(600, 'a'));
        held.write(0, QByteArray(600, 'b'));
        QCOMPARE(failureOf<HttpException>(std::move(task)).kind(), HttpFailureKind::tooLarge);
    }

    // Each failure tells the user what happened, in the user's language.
    void failuresSayWhatHappened() {
        LocalHttpServer local;
        // Every request is sent on, from /ping to /pong and back.
        QTcpServer loop;
        QVERIFY(loop.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&loop, &QTcpServer::newConnection, &loop, [&loop] {
            while (QTcpSocket *socket = loop.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray head = socket->readAll();
                    if (!head.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 302 Found\r\nLocation: " + QByteArray(head.startsWith("GET /ping") ? "/pong" : "/ping")
                                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
        local.server.route(QStringLiteral("/big"), [] { return QHttpServerResponse(QByteArray(4096, 'x')); });
        local.listen();
        // Nothing listens there: the port is kept from every other test.
        const quint16 freePort = testports::freePort();
        HttpClient client;
        HttpRequest big = get(local.url(QStringLiteral("/big")));
        big.maxBodySize = 1024;
        const struct {
            HttpRequest request;
            HttpFailureKind kind;
            QString en;
            QString ru;
        } cases[] = {
            {get(QUrl(QStringLiteral("http://127.0.0.1:%1/ping").arg(loop.serverPort()))), HttpFailureKind::tooManyRedirects,
             QStringLiteral("Too many redirects: the server keeps sending the request elsewhere"),
             QStringLiteral("Слишком много перенаправлений: сервер продолжает отправлять запрос в другое место")},
            {get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(freePort))), HttpFailureKind::connectionRefused,
             QStringLiteral("The server refused the connection"), QStringLiteral("Сервер отклонил подключение")},
            {big, HttpFailureKind::tooLarge, QStringLiteral("The answer is larger than 1KB, the most that is accepted"),
             QStringLiteral("Ответ больше допустимых 1KB")},
        };
        for (const auto &c : cases) {
            const auto error = failureOf<HttpException>(client.send(c.request));
            QVERIFY2(error.kind() == c.kind, qPrintable(error.toString()));
            QCOMPARE(userFacingErrorMessage(error, AppLocalizations::load(Locale{QStringLiteral("en")})), c.en);
            QCOMPARE(userFacingErrorMessage(error, AppLocalizations::load(Locale{QStringLiteral("ru")})), c.ru);
        }
        QCOMPARE(userFacingErrorMessage(HttpException(HttpFailureKind::timeout, {}), AppLocalizations::load(Locale{QStringLiteral("en")})),
                 QStringLiteral("The server did not answer in time"));
    }

    // An endless body without a length ends at the limit, and nothing more than the limit and a
    // small read buffer is taken in while the loop is busy elsewhere.
    void endlessBodyStopsAtTheLimitWhileTheLoopIsBusy() {
        EndlessServer server;
        HttpClient client;
        HttpRequest request = get(server.url());
        request.maxBodySize = 1024 * 1024;
        auto task = client.send(request);
        // A busy interface thread: events are handled only now and then.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(100);
        }
        const auto error = failureOf<HttpException>(std::move(task));
        QCOMPARE(error.kind(), HttpFailureKind::tooLarge);
        QCOMPARE(error.limit(), std::optional<qint64>(1024 * 1024));
        QTRY_VERIFY(server.finished());
        // The socket buffers of both ends hold a few MiB at most.
        QVERIFY2(server.sent() < 24LL * 1024 * 1024, qPrintable(QString::number(server.sent())));
    }

    void progressFollowsTheBody() {
        LocalHttpServer local;
        constexpr qint64 size = 3 * 1024 * 1024;
        local.server.route(QStringLiteral("/file"), [] { return QHttpServerResponse(QByteArray(size, 'x')); });
        local.listen();
        HttpClient client;
        HttpRequest request = get(local.url(QStringLiteral("/file")));
        QList<std::pair<qint64, qint64>> seen;
        request.onProgress = [&seen](qint64 received, qint64 total) { seen.append({received, total}); };
        QCOMPARE(runTask(client.send(request)).body.size(), size);
        QVERIFY(seen.size() > 1);
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i].first > seen[i - 1].first);
        QCOMPARE(seen.last(), std::make_pair(size, size));
    }

    void refusedConnectionIsToldApart() {
        // Nothing listens there: the port is kept from every other test.
        const quint16 freePort = testports::freePort();
        HttpClient client;
        const auto error = failureOf<HttpException>(
            client.send(get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(freePort)))));
        QCOMPARE(error.kind(), HttpFailureKind::connectionRefused);
        QVERIFY(!error.isBadResponse());
        QVERIFY(!error.statusCode());
    }

    void requestsFollowTheRouteDecision() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/sub"), [] { return QHttpServerResponse("profile"); });
        local.listen();
        TestProxy proxy;
        OstrelHttpOverrides overrides;
        HttpRouteState state{.started = true, .mixedPort = proxy.port()};
        overrides.setStateReader([&state] { return state; });
        HttpClient client(overrides);

        // localhost goes through the core's port; 127.0.0.1 goes direct.
        QCOMPARE(runTask(client.send(get(local.url(QStringLiteral("/sub?x=1"), QStringLiteral("localhost"))))).body,
                 QByteArray("profile"));
        QCOMPARE(proxy.carried.size(), 1);
        QVERIFY2(proxy.carried[0].startsWith(QStringLiteral("GET http://localhost:")), qPrintable(proxy.carried[0]));
        QCOMPARE(runTask(client.send(get(local.url(QStringLiteral("/sub"))))).body, QByteArray("profile"));
        QCOMPARE(proxy.carried.size(), 1);

        // Suspended or stopped: direct again.
        state.suspended = true;
        client.clearConnections();
        runTask(client.send(get(local.url(QStringLiteral("/sub"), QStringLiteral("localhost")))));
        QCOMPARE(proxy.carried.size(), 1);
    }

    void proxyCredentialsAreSent() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/sub"), [] { return QHttpServerResponse("ok"); });
        local.listen();
        TestProxy proxy("kyv:s3cr:et");
        OstrelHttpOverrides overrides;
        overrides.setStateReader([&proxy] {
            return HttpRouteState{.started = true, .mixedPort = proxy.port(), .credentials = {QStringLiteral("kyv:s3cr:et")}};
        });
        HttpClient client(overrides);
        QCOMPARE(runTask(client.send(get(local.url(QStringLiteral("/sub"), QStringLiteral("localhost"))))).body,
                 QByteArray("ok"));
        QVERIFY(!proxy.carried.isEmpty());
        QCOMPARE(proxy.credentialsSeen.last(), QByteArray("kyv:s3cr:et"));
    }

    void httpsThroughTheProxyTunnels() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/sub"), [] { return QHttpServerResponse("secure"); });
        local.listenTls();
        TestProxy proxy;
        OstrelHttpOverrides overrides;
        overrides.setStateReader([&proxy] {
            return HttpRouteState{.started = true, .mixedPort = proxy.port(), .checkCertificate = false};
        });
        HttpClient client(overrides);
        HttpRequest request = get(local.url(QStringLiteral("/sub"), QStringLiteral("localhost"), QStringLiteral("https")));
        request.certificates = CertificateCheck::bySetting;
        QCOMPARE(runTask(client.send(request)).body, QByteArray("secure"));
        QCOMPARE(proxy.carried, QStringList{QStringLiteral("CONNECT localhost:%1").arg(local.port)});
    }

    void untrustedCertificates() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/sub"), [] { return QHttpServerResponse("secure"); });
        local.listenTls();
        bool check = true;
        OstrelHttpOverrides overrides;
        overrides.setStateReader([&check] { return HttpRouteState{.checkCertificate = check}; });
        HttpClient client(overrides);
        HttpRequest download = get(local.url(QStringLiteral("/sub"), QStringLiteral("127.0.0.1"), QStringLiteral("https")));
        download.certificates = CertificateCheck::bySetting;

        {
            ConsoleCapture console;
            QCOMPARE(failureOf<HttpException>(client.send(download)).kind(), HttpFailureKind::badCertificate);
            QVERIFY2(console.contains(QStringLiteral("[APP] untrusted certificate for 127.0.0.1:%1 issued by ").arg(local.port)),
                     qPrintable(console.lines.join('\n')));
            QVERIFY(console.contains(QStringLiteral(", check: true")));
        }
        check = false;
        client.clearConnections();
        {
            ConsoleCapture console;
            QCOMPARE(runTask(client.send(download)).body, QByteArray("secure"));
            QVERIFY(console.contains(QStringLiteral("issued by /CN=localhost/O=Ostrel Test, check: false")));
        }
        // Requests that always check certificates ignore the setting.
        client.clearConnections();
        HttpRequest strict = download;
        strict.certificates = CertificateCheck::always;
        QCOMPARE(failureOf<HttpException>(client.send(strict)).kind(), HttpFailureKind::badCertificate);
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "http_client_test.moc"
