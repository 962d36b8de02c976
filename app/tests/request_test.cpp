/*
 * Tests Request against HTTP servers on the local machine: downloads, file names from headers,
 * version comparison, the race between IP services and the release check. In the IP tests the
 * servers hold their requests, so a test starts the task, waits until all services have been
 * asked, and then answers, moves the clock or cancels. Those time limits run on a FakeClock, so
 * ten seconds pass in one call. Several failures do not reach the caller as errors, so the
 * captured console lines are what tells them apart.
 */
#include "profile_and_network/request.h"
#include "models/changelog.h"

#include "http_test_support.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Seven services, each on its own held server so none waits for another's connection.
struct HeldIpServices {
    // Kept by pointer, so a server stays at the same address while the vector grows. A server and
    // its service share an index, which is also the index that answer() takes.
    std::vector<std::unique_ptr<HeldServer>> servers;
    QList<IpService> services;

    // The readers expect different JSON shapes, so their order matters: tests answer by index and
    // must send what that reader understands. Index 6, for example, reads "country", while index 0
    // reads "country_code".
    HeldIpServices() {
        const QList<std::function<IpInfo(const Json &)>> readers = {
            &IpInfo::fromIpCountryCodeJson, &IpInfo::fromIpCcJson, &IpInfo::fromIpCountryCodeJson,
            &IpInfo::fromIpCcJson, &IpInfo::fromQueryCountryCodeJson, &IpInfo::fromIpCountryCodeJson,
            &IpInfo::fromIpCountryJson};
        for (const auto &reader : readers) {
            servers.push_back(std::make_unique<HeldServer>());
            services << IpService{servers.back()->url(QStringLiteral("/json")), reader};
        }
    }
    // True once every server has its first request. Tests wait for this before answering, because
    // answer() replies to request 0.
    bool allAsked() const {
        return std::all_of(servers.begin(), servers.end(), [](const auto &s) { return s->hasRequest(0); });
    }
    // Sends a complete response whose length is counted in bytes from the body, so an empty body
    // is a valid answer of length 0 and not a cut one.
    void answer(int index, const QByteArray &status, const QByteArray &body) {
        servers[index]->write(0, "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
};

} // namespace

class RequestTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void downloadsCarryTheUserAgentAndHeaders() {
        LocalHttpServer local;
        // Echoes the received User-Agent in the body, so the test can see what the client really
        // sent.
        local.server.route(QStringLiteral("/sub"), [](const QHttpServerRequest &r) {
            QHttpServerResponse response(QByteArray("ua=") + r.value("User-Agent"));
            response.addHeader("subscription-userinfo", "upload=1; download=2");
            return response;
        });
        local.server.route(QStringLiteral("/text"), [] { return QHttpServerResponse(QStringLiteral("grüße")); });
        local.listen();
        HttpClient client;
        Request request({.version = QStringLiteral("1.4.0")}, &client);
        const HttpResponse file = runTask(request.getFileResponseForUrl(local.url(QStringLiteral("/sub")).toString()));
        QCOMPARE(file.body, QByteArray("ua=Kyv/v1.4.0 OstrelCore Platform/linux"));
        // The server sets this name in lower case and the lookup uses capitals: header names are
        // matched without regard to case.
        QCOMPARE(file.header("Subscription-Userinfo"), std::optional<QString>(QStringLiteral("upload=1; download=2")));

        // Takes effect for later requests of the same object, in place of the default built from
        // the version.
        request.setUserAgent([] { return QStringLiteral("custom/1"); });
        QCOMPARE(runTask(request.getFileResponseForUrl(local.url(QStringLiteral("/sub")).toString())).body,
                 QByteArray("ua=custom/1"));
        // The umlaut and the sharp s take two bytes each in UTF-8, so this fails if the bytes are
        // not decoded as UTF-8.
        QCOMPARE(runTask(request.getTextResponseForUrl(local.url(QStringLiteral("/text")).toString())).data,
                 QStringLiteral("grüße"));
    }

    void downloadFailuresAreLoggedAndPassedOn() {
        LocalHttpServer local;
        local.listen();
        HttpClient client;
        Request request({}, &client);
        ConsoleCapture console;
        // No route is set up, so the server answers 404. The exception must still reach the caller
        // after it has been logged.
        const auto error = failureOf<HttpException>(
            request.getFileResponseForUrl(local.url(QStringLiteral("/missing?token=abc")).toString()));
        QCOMPARE(error.statusCode(), std::optional<int>(404));
        // The expected line is exact: it carries the status but not the URL, so the token in the
        // query does not get into the log.
        QCOMPARE(console.lines, QStringList{QStringLiteral("[APP] getFileResponseForUrl error HttpException(badResponse, HTTP 404)")});
        failureOf<HttpException>(request.getTextResponseForUrl(QStringLiteral("file:///etc/hostname")));
        QCOMPARE(console.lines.last(), QStringLiteral("[APP] getTextResponseForUrl error HttpException(unsupportedUrl)"));
    }

    void fileNameForDisposition_data() {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<QString>>("expected");
        using O = std::optional<QString>;
        QTest::newRow("absent") << O() << O();
        QTest::newRow("extended") << O("attachment; filename*=UTF-8''a%20b.yaml") << O("a b.yaml");
        QTest::newRow("plain") << O("attachment; filename=c.yaml") << O("c.yaml");
        // A semicolon inside quotes belongs to the name and does not end the parameter.
        QTest::newRow("quoted") << O("attachment; filename=\"my; file.yaml\"") << O("my; file.yaml");
        // The extended form wins although it comes second. Its percent codes are UTF-8 bytes,
        // three for each of the two characters.
        QTest::newRow("extended wins") << O("attachment; filename=\"x.yaml\"; filename*=UTF-8''%E6%9C%BA%E5%9C%BA")
                                       << O(QStringLiteral("机场"));
        // An extended value without the charset and quotes is skipped, and the plain name after it
        // is used.
        QTest::newRow("extended without charset") << O("attachment; filename*=plain; filename=d.yaml") << O("d.yaml");
        QTest::newRow("nothing") << O("inline") << O();
    }
    void fileNameForDisposition() {
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(getFileNameForDisposition(header), expected);
    }

    void versionComparison_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        // Missing parts count as zero.
        QTest::newRow("short equals zero") << "1.2" << "1.2.0" << 0;
        QTest::newRow("build") << "1.2.3+5" << "1.2.3+4" << 1;
        // Parts compare as numbers: 10 is greater than 9, although the text "10" sorts before "9".
        QTest::newRow("numeric minor") << "1.10.0" << "1.9.9" << 1;
        QTest::newRow("older") << "1.2.2" << "1.2.3" << -1;
        QTest::newRow("no build is 0") << "1.2.3" << "1.2.3+1" << -1;
    }
    void versionComparison() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int result = compareVersions(a, b);
        // Only the sign of the result matters, so it is reduced to 1, 0 or -1 before comparing.
        QCOMPARE(result > 0 ? 1 : result < 0 ? -1 : 0, sign);
        QVERIFY_THROWS_EXCEPTION(FormatException, compareVersions(QStringLiteral("1.x.0"), QStringLiteral("1.0.0")));
    }

    void ipRaceTakesTheFirstGoodAnswer() {
        FakeClock clock;
        // The client takes its time limits from the fake clock, so they run out only when the test
        // advances it.
        HttpClient client(httpOverrides(), &clock);
        HeldIpServices ip;
        Request request({.ipServices = ip.services}, &client);

        // The call itself sends the requests; the task is kept and awaited later, which leaves
        // room to play the servers' part in between.
        auto task = request.checkIp();
        QTRY_VERIFY(ip.allAsked());
        // The IP services get a browser's User-Agent, not the application's own as the downloads
        // do.
        QVERIFY(ip.servers[0]->received(0).contains("User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
        // Services 1 to 6 stay silent; service 7 answers after 2 s.
        clock.advance(2s);
        ip.answer(6, "200 OK", R"({"ip": "203.0.113.7", "country": "NL"})");
        const Result<IpInfo> result = runTask(std::move(task));
        QCOMPARE(result.type, ResultType::success);
        QCOMPARE(result.data, std::optional<IpInfo>(IpInfo{.ip = QStringLiteral("203.0.113.7"), .countryCode = QStringLiteral("NL")}));
        QCOMPARE(result.message, QString());
        // The losers were cancelled: their connections are dropped and no time-out is left.
        for (int i = 0; i < 6; ++i)
            QTRY_VERIFY(ip.servers[i]->dropped(0));
        QCOMPARE(clock.pendingTimers(), std::size_t(0));
    }

    void ipRaceWithoutAnyAnswerSucceedsWithoutData() {
        FakeClock clock;
        HttpClient client(httpOverrides(), &clock);
        HeldIpServices ip;
        Request request({.ipServices = ip.services}, &client);
        ConsoleCapture console;
        auto task = request.checkIp();
        QTRY_VERIFY(ip.allAsked());
        // The body would satisfy this service's reader, so it is the status 500 alone that makes
        // the answer fail.
        ip.answer(0, "500 Internal Server Error", R"({"ip": "x", "country_code": "y"})");
        ip.answer(1, "200 OK", "not json");
        ip.answer(2, "200 OK", R"({"ip": "203.0.113.9"})"); // no country code
        ip.answer(3, "200 OK", "");
        // Announces 100 bytes but sends 8 and then closes, so the client sees the connection end
        // in the middle of the body.
        ip.servers[4]->write(0, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"query\"");
        ip.servers[4]->close(0); // a cut body
        // All five failures must be handled before the clock moves, or one of them could end as a
        // time-out instead.
        QTRY_COMPARE(console.lines.size(), 5);
        // Failures do not settle the race while two services may still answer.
        QVERIFY(!task.isReady());
        clock.advance(10s); // services 6 and 7 time out
        const Result<IpInfo> result = runTask(std::move(task));
        // Having no answer at all counts as success without data; the reasons appear in the log
        // alone.
        QCOMPARE(result.type, ResultType::success);
        QCOMPARE(result.data, std::nullopt);
        QCOMPARE(console.lines.count(QStringLiteral("[APP] checkIp data empty")), 2);
        QVERIFY(console.contains(QStringLiteral("[APP] checkIp error HttpException(timeout): no answer within 10000 ms from http://127.0.0.1:")));
        QVERIFY(console.contains(QStringLiteral("[APP] checkIp error FormatException: invalid json")));
        QVERIFY(console.contains(QStringLiteral("[APP] checkIp error HttpException(connectionError): RemoteHostClosedError")));
    }

    void cancelledIpCheckIsAnError() {
        FakeClock clock;
        HttpClient client(httpOverrides(), &clock);
        HeldIpServices ip;
        Request request({.ipServices = ip.services}, &client);
        CancelToken token;
        auto task = request.checkIp(token);
        QTRY_VERIFY(ip.allAsked());
        // Cancels while all seven requests are in flight.
        token.cancel();
        const Result<IpInfo> result = runTask(std::move(task));
        // Unlike a race that nobody wins, a cancelled check is an error with a message of its own.
        QCOMPARE(result.type, ResultType::error);
        QCOMPARE(result.message, QStringLiteral("cancelled"));
        QCOMPARE(result.data, std::nullopt);
    }

    void releaseCheckFindsANewerVersion() {
        const QByteArray record = readFixture(QStringLiteral("http/release_latest.json"));
        LocalHttpServer local;
        local.server.route(QStringLiteral("/latest"), [record] { return QHttpServerResponse("application/json", record); });
        local.server.route(QStringLiteral("/broken"), [] { return QHttpServerResponse("application/json", R"({"tag_name": "vnext"})"); });
        local.listen();
        HttpClient client;
        const QUrl latest = local.url(QStringLiteral("/latest"));

        // The temporary Request lives until the end of the full expression, and runTask finishes
        // the task within it, so the task does not outlive its Request.
        const auto found = runTask(Request({.releaseUrl = latest, .version = QStringLiteral("1.2.2")}, &client).checkForUpdate());
        QVERIFY(found.has_value());
        // The tag carries a leading "v" that the version passed in lacks; the comparison has to
        // cope with that, as the equal case below shows.
        QCOMPARE((*found)["tag_name"].get<std::string>(), std::string("v1.2.3"));
        QCOMPARE(runTask(Request({.releaseUrl = latest, .version = QStringLiteral("1.2.3")}, &client).checkForUpdate()),
                 std::nullopt);

        // The notes and the changelog of the record.
        const std::optional<QString> body = QString::fromStdString((*found)["body"].get<std::string>());
        QCOMPARE(parseReleaseBody(body), (QStringList{QStringLiteral("Faster profile updates"),
                                                      QStringLiteral("Nested item is kept too"),
                                                      QStringLiteral("Fixed the tray title after sleep")}));
        const std::optional<ChangelogVersion> changelog = parseReleaseChangelog(body);
        QVERIFY(changelog.has_value());
        QCOMPARE(changelog->version, QStringLiteral("1.2.3"));
        QCOMPARE(changelog->date, QStringLiteral("2025-03-01"));
        const QList<ChangelogGroup> visible = ChangelogVersionExt::visibleGroups(*changelog);
        QCOMPARE(visible.size(), 2);
        QCOMPARE(visible[0].type, ChangelogType::feat);
        QCOMPARE(visible[1].entries[0].text, QStringLiteral("Fixed the tray title after sleep"));

        // A missing record is no newer release; an unreadable tag is a failed check.
        ConsoleCapture console;
        // This path has no route, so the server answers 404. That counts as "nothing newer" and,
        // as checked below, logs nothing.
        QCOMPARE(runTask(Request({.releaseUrl = local.url(QStringLiteral("/none")), .version = QStringLiteral("1.0.0")}, &client)
                             .checkForUpdate()),
                 std::nullopt);
        QVERIFY(console.lines.isEmpty());
        // The tag "vnext" has no number to compare. The caller gets the same empty result as for a
        // missing release, and the log line makes the difference.
        QCOMPARE(runTask(Request({.releaseUrl = local.url(QStringLiteral("/broken")), .version = QStringLiteral("1.0.0")}, &client)
                             .checkForUpdate()),
                 std::nullopt);
        QCOMPARE(console.lines, QStringList{QStringLiteral("[APP] checkForUpdate failed")});
    }

    void defaultUserAgentForm() {
        QCOMPARE(defaultUserAgent(QStringLiteral("2.0.1")), QStringLiteral("Kyv/v2.0.1 OstrelCore Platform/linux"));
        // Ties the application's own User-Agent to the same builder, fed with the package version.
        QCOMPARE(PackageInfoExtension::ua(), defaultUserAgent(packageVersion()));
    }
};

// Needs an event loop but no GUI, so the tests run with a QCoreApplication.
QTEST_GUILESS_MAIN(RequestTest)
#include "request_test.moc"
