/*
 * Drives the portal client over real loopback HTTP and checks what it sends, what it decodes and
 * how its failures are reported. The fake portal records the body and headers of requests to its
 * main sign-in route, while three further routes give fixed odd answers. A test gives its client
 * an address and an HttpClient, runs the returned task to its end and compares the result or the
 * exception's text. Time-dependent cases put a FakeClock in place of real time, so no test waits
 * out a real timeout. Address resolution and the sample account are checked without a request.
 */
#include "profile_and_network/whmcs_client.h"

#include "http_test_support.h"
#include "test_ports.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// A fake portal speaking the JSON API: one account, sign-in by e-mail and password, services by token.
struct FakePortal {
    LocalHttpServer local;
    // This list and the two below grow together, one entry per POST to /portal/login, so the same
    // index means the same request. The /crash, /list and /number routes record nothing.
    QList<Json> bodies;
    QList<QByteArray> contentTypes;
    QList<QByteArray> accepts;

    // The main handler keeps `this`, so a portal must stay where it was built. The fixture is
    // captured by value because the handler runs long after this constructor has returned.
    FakePortal() {
        const QByteArray services = readFixture(QStringLiteral("http/whmcs_services.json"));
        local.server.route(QStringLiteral("/portal/login"), QHttpServerRequest::Method::Post,
                           [this, services](const QHttpServerRequest &request) {
            const Json body = Json::parse(request.body().toStdString());
            bodies << body;
            contentTypes << request.value("Content-Type");
            accepts << request.value("Accept");
            if (body["action"] == "login") {
                if (body["email"] == "client@example.com" && body["password"] == "right")
                    return QHttpServerResponse("application/json", R"({"result": "success", "token": "tok-1",
                        "expiresAt": "2030-01-01T00:00:00Z",
                        "account": {"id": 42, "email": "client@example.com", "name": "Client Name", "status": "Active"}})");
                // A refusal comes with status 200, so the client has to judge by "result" and not
                // by the HTTP status.
                return QHttpServerResponse("application/json", R"({"result": "error", "message": "Invalid login"})");
            }
            if (body["action"] == "services") {
                // Tokens other than "tok-1" get 403 together with a JSON message, which lets a
                // test check that status and message both survive.
                if (body["token"] == "tok-1")
                    return QHttpServerResponse("application/json", services);
                return QHttpServerResponse("application/json", R"({"result": "error", "message": "Session expired"})",
                                           QHttpServerResponse::StatusCode::Forbidden);
            }
            return QHttpServerResponse("application/json", R"({"result": "error"})");
        });
        local.server.route(QStringLiteral("/crash/login"), [] {
            return QHttpServerResponse("text/html", "<h1>Internal error</h1>", QHttpServerResponse::StatusCode::InternalServerError);
        });
        // Valid JSON whose top level is an array, so a client that looks up "result" without
        // checking the type would trip here.
        local.server.route(QStringLiteral("/list/login"), [] { return QHttpServerResponse("application/json", "[1, 2]"); });
        local.server.route(QStringLiteral("/number/login"), [] {
            return QHttpServerResponse("application/json", R"({"result": "failed", "message": 17})");
        });
        local.listen();
    }
    // Gives the portal's base address, to which the client itself adds /login: "/portal" reaches
    // /portal/login, and "/nothing" reaches no route and gets 404.
    QString address(const QString &path = QStringLiteral("/portal")) const {
        return local.url(path, QStringLiteral("localhost")).toString();
    }
};

// Takes the task by value, so a task held in a variable has to be moved in and must not be used
// afterwards.
WhmcsException whmcsFailure(QCoro::Task<WhmcsLogin> task) { return failureOf<WhmcsException>(std::move(task)); }

} // namespace

// The slots share no fields: what a test needs lives on its own stack, so recorded requests and
// faked clocks cannot leak into the next one. The HttpClient is declared before the client that
// gets its address, and so outlives it.
class WhmcsClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty expected text means that the address resolves to nothing.
    void endpoints_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("order");
        QTest::newRow("bare host with blanks") << "  portal.example.com " << "https://portal.example.com/login"
                                               << "https://portal.example.com/order";
        // Resolving keeps plain http as typed; it is the sign-in that refuses it for a remote
        // host, as configAndNetworkFailures() checks.
        QTest::newRow("http kept") << "http://portal.example.com" << "http://portal.example.com/login"
                                   << "http://portal.example.com/order";
        QTest::newRow("path ending in login") << "https://h.example/portal/login" << "https://h.example/portal/login"
                                              << "https://h.example/portal/order";
        // The sign-in address keeps its trailing slash, yet the order address must replace
        // "login/" as a whole and not become /portal/login/order.
        QTest::newRow("login with slash") << "https://h.example/portal/login/" << "https://h.example/portal/login/"
                                          << "https://h.example/portal/order";
        // A script name is already the endpoint, so no /login is added, and "order" takes the
        // place of api.php.
        QTest::newRow("php script") << "h.example/includes/api.php" << "https://h.example/includes/api.php"
                                    << "https://h.example/includes/order";
        QTest::newRow("query kept") << "https://h.example/p?lang=en" << "https://h.example/p/login?lang=en"
                                    << "https://h.example/p/order?lang=en";
        QTest::newRow("no host") << "https://" << "" << "";
        QTest::newRow("blank") << "   " << "" << "";
    }
    void endpoints() {
        QFETCH(QString, address);
        QFETCH(QString, endpoint);
        QFETCH(QString, order);
        const auto resolved = tryResolveEndpoint(address);
        // QString counts a null and an empty string as equal, so a missing result matches the
        // empty column.
        QCOMPARE(resolved ? resolved->toString() : QString(), endpoint);
        const auto orderUrl = tryResolveOrderUrl(address);
        QCOMPARE(orderUrl ? orderUrl->toString() : QString(), order);
    }

    void signsInAndListsServices() {
        FakePortal portal;
        HttpClient http;
        WhmcsClient client(portal.address(), &http);
        const WhmcsLogin login = runTask(client.login(QStringLiteral("client@example.com"), QStringLiteral("right")));
        QCOMPARE(login.token, QStringLiteral("tok-1"));
        QCOMPARE(login.account->name, QStringLiteral("Client Name"));
        // QDateTime compares moments, so the check holds whichever time zone the decoded value is
        // kept in.
        QCOMPARE(login.expiresAt, std::optional<QDateTime>(QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)));
        // The text form has to leave the token out, or printing a login would reveal it.
        QVERIFY(!login.toString().contains(QStringLiteral("tok-1")));

        const WhmcsServices services = runTask(client.fetchServices(login.token));
        QCOMPARE(services.account->id, 42);
        QCOMPARE(services.services.size(), 2);
        const WhmcsService &plan = services.services[0];
        QCOMPARE(plan.amount, 12.0);
        QCOMPARE(plan.password, QStringLiteral("pw-501"));
        QCOMPARE(WhmcsTrafficExt::percent(*plan.traffic), 0.01);
        QCOMPARE(plan.lines[0].rate, 1.5);
        QCOMPARE(WhmcsServiceExt::label(services.services[1]), QStringLiteral("Service #502"));
        // No service has the id 999, so the lookup falls back to plan 501 and does not come back
        // empty.
        QCOMPARE(resolveWhmcsPlan(services.services, 999)->id, 501);

        // The requests as the portal saw them.
        QCOMPARE(portal.bodies.size(), 2);
        // The text comparison covers the order of the keys as well as their values, so reordering
        // the client's fields breaks it.
        QCOMPARE(QString::fromStdString(portal.bodies[0].dump()),
                 QStringLiteral(R"({"action":"login","email":"client@example.com","password":"right"})"));
        // A token request still carries email and password, as empty strings and not left out.
        QCOMPARE(QString::fromStdString(portal.bodies[1].dump()),
                 QStringLiteral(R"({"action":"services","token":"tok-1","email":"","password":""})"));
        QCOMPARE(portal.contentTypes, (QList<QByteArray>{"application/json", "application/json"}));
        QCOMPARE(portal.accepts, (QList<QByteArray>{"application/json", "application/json"}));
    }

    void failureKinds_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        // The expected column is the exception's whole text: kind, message and status. The rows
        // differ in how the answer is unusable, but a reply did arrive in each, so the kind stays
        // "server" and the status is known.
        QTest::newRow("refused sign-in") << "/portal" << "wrong" << R"(WhmcsException(server, "Invalid login", statusCode: 200))";
        QTest::newRow("500 without json") << "/crash" << "x" << R"(WhmcsException(server, "", statusCode: 500))";
        QTest::newRow("answer not a map") << "/list" << "x" << R"(WhmcsException(server, "", statusCode: 200))";
        // The portal's number 17 is turned into the text "17" and not dropped.
        QTest::newRow("message not a text") << "/number" << "x" << R"(WhmcsException(server, "17", statusCode: 200))";
        QTest::newRow("missing route") << "/nothing" << "x" << R"(WhmcsException(server, "", statusCode: 404))";
    }
    void failureKinds() {
        QFETCH(QString, path);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        FakePortal portal;
        HttpClient http;
        WhmcsClient client(portal.address(path), &http);
        const WhmcsException error = whmcsFailure(client.login(QStringLiteral("client@example.com"), password));
        QCOMPARE(error.toString(), expected);
        QCOMPARE(compactError(error), expected);
    }

    void errorStatusWithMessage() {
        FakePortal portal;
        HttpClient http;
        WhmcsClient client(portal.address(), &http);
        // "stale" is not the portal's token, so this takes the 403 branch. The message must be
        // read from the body although the status is an error.
        const auto error = failureOf<WhmcsException>(client.fetchServices(QStringLiteral("stale")));
        QCOMPARE(error.toString(), QStringLiteral(R"(WhmcsException(server, "Session expired", statusCode: 403))"));
    }

    void configAndNetworkFailures() {
        HttpClient http;
        // No host: nothing is sent.
        WhmcsClient noHost(QStringLiteral("https://"), &http);
        QCOMPARE(whmcsFailure(noHost.login(QStringLiteral("a"), QStringLiteral("b"))).toString(),
                 QStringLiteral(R"(WhmcsException(config, "", statusCode: null))"));
        // Asking for the endpoint throws at once, while login() reports the same problem through
        // its task.
        QVERIFY_THROWS_EXCEPTION(WhmcsException, noHost.endpoint());

        // A password never travels over plain http to a remote host.
        WhmcsClient plain(QStringLiteral("http://portal.invalid"), &http);
        const auto insecure = whmcsFailure(plain.login(QStringLiteral("a"), QStringLiteral("b")));
        // The .invalid domain is reserved and never resolves, so a request that was really tried
        // would end as a network failure; the config kind shows that the address was refused
        // beforehand.
        QCOMPARE(insecure.kind(), WhmcsErrorKind::config);

        // Connection refused.
        // Nothing listens there: the port is kept from every other test.
        const quint16 freePort = testports::freePort();
        // Plain http is accepted for the loopback address, which is why this attempt gets as far
        // as the connection and fails with the network kind.
        WhmcsClient refused(QStringLiteral("http://127.0.0.1:%1").arg(freePort), &http);
        const auto network = whmcsFailure(refused.login(QStringLiteral("a"), QStringLiteral("b")));
        QCOMPARE(network.kind(), WhmcsErrorKind::network);
        QCOMPARE(network.statusCode(), std::nullopt);
        QVERIFY(!network.message().isEmpty());
    }

    void silentPortalTimesOut() {
        FakeClock clock;
        // The client gets the clock's address, so the clock is declared first and destroyed last.
        HttpClient http(httpOverrides(), &clock);
        HeldServer held;
        WhmcsClient client(held.url(QStringLiteral("/")).toString(), &http);
        auto task = client.login(QStringLiteral("a"), QStringLiteral("b"));
        // The clock may move only after the request has reached the server; advanced earlier, it
        // could run before the wait for an answer has begun.
        QTRY_VERIFY(held.hasRequest(0));
        // Tests both sides of the limit: at 19999 ms the task must still be waiting, and one more
        // millisecond brings it to the 20000 ms named in the message.
        clock.advance(WhmcsClient::receiveTimeout - 1ms);
        // Gives a timer that fired too early the chance to finish the task; without this the next
        // check could pass for the wrong reason.
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        clock.advance(1ms);
        const auto error = whmcsFailure(std::move(task));
        QCOMPARE(error.kind(), WhmcsErrorKind::network);
        QVERIFY2(error.message().startsWith(QStringLiteral("no data for 20000 ms")), qPrintable(error.message()));
    }

    void signInAlwaysChecksCertificates() {
        LocalHttpServer local;
        local.server.route(QStringLiteral("/login"), [] { return QHttpServerResponse("application/json", R"({"result":"success"})"); });
        local.listenTls();
        OstrelHttpOverrides overrides;
        // The app's route state turns certificate checking off, and the sign-in has to fail on the
        // test server's certificate all the same.
        overrides.setStateReader([] { return HttpRouteState{.checkCertificate = false}; });
        HttpClient http(overrides);
        WhmcsClient client(local.url(QString(), QStringLiteral("localhost"), QStringLiteral("https")).toString(), &http);
        const auto error = whmcsFailure(client.login(QStringLiteral("a"), QStringLiteral("b")));
        QCOMPARE(error.kind(), WhmcsErrorKind::network);
    }

    void sampleAccount() {
        FakeClock clock(QDateTime(QDate(2025, 3, 10), QTime(15, 30), Qt::LocalTime));
        setAppClock(&clock);
        const WhmcsServices sample = whmcsSampleServices();
        // Put back before the first comparison, because a failing QCOMPARE leaves the function at
        // once and the app would keep a pointer to a destroyed clock.
        setAppClock(nullptr);
        QCOMPARE(sample.account->name, QStringLiteral("Demo User"));
        QCOMPARE(sample.services.size(), 3);
        const WhmcsService &first = sample.services[0];
        // Sample dates are counted in days from the clock's date and set to midnight: 7 February
        // is 31 days before 10 March 2025, and 8 April is 29 days after it. The 15:30 of the clock
        // must not show.
        QCOMPARE(first.regDate, std::optional<QDateTime>(QDateTime(QDate(2025, 2, 7), QTime(0, 0), Qt::LocalTime)));
        QCOMPARE(first.nextDueDate, std::optional<QDateTime>(QDateTime(QDate(2025, 4, 8), QTime(0, 0), Qt::LocalTime)));
        QCOMPARE(first.lines.size(), 3);
        QCOMPARE(QUrlQuery(QUrl(first.subscriptionUrl)).queryItemValue(QStringLiteral("token")), QStringLiteral("qaxu"));
        QCOMPARE(sample.services[1].password, QString());
        QCOMPARE(sample.services[1].lines[1].network, QStringLiteral("grpc"));
        QCOMPARE(sample.services[2].traffic->limitKnown, false);
        QCOMPARE(sample.services[2].lines.size(), 0);
        QVERIFY(std::none_of(sample.services.begin(), sample.services.end(),
                             [](const WhmcsService &s) { return s.normalTraffic.has_value(); }));
        QCOMPARE(resolveWhmcsPlan(sample.services, 1002)->productName, QStringLiteral("V2RaySocks Proxy 50G"));
    }
};

QTEST_GUILESS_MAIN(WhmcsClientTest)
#include "whmcs_client_test.moc"
