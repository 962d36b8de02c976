// Geo databases: the shipped files, geo rules through the real core with curl, and updates.
#include "core_harness.h"
#include "curl_runner.h"
#include "geo_databases.h"
#include "geo_fixtures.h"
#include "local_origin.h"

#include <QDir>
#include <QFile>
#include <QTest>

// A namespace of its own: the grouped build compiles this file together with others.
namespace core_geo_test {

using namespace GeoFixtures;

namespace {

// OSTREL_BIN_DIR must be a string literal set by the build, since it is joined to the path at
// compile time.
const QString kShipped = QStringLiteral(OSTREL_BIN_DIR "/assets/data");

// 127.0.0.1 is in "XA" and AS 64500 in the fixture MaxMind files; "B" versions say "XB" / 64501.
QStringList countryLines(const QString &code) { return {QStringLiteral("127.0.0.0,127.0.0.255,%1").arg(code)}; }
QStringList asnLines(int asn) { return {QStringLiteral("127.0.0.0,127.0.0.255,%1").arg(asn)}; }

QByteArray siteDat(const QString &extraCategory = {}) {
    QList<SiteCategory> categories = {
        {QStringLiteral("FIXTURE"),
         {{QStringLiteral("domain"), QStringLiteral("geo.test"), {}},
          {QStringLiteral("full"), QStringLiteral("ads.other.test"), {QStringLiteral("ads")}},
          {QStringLiteral("keyword"), QStringLiteral("kwgeo"), {}},
          {QStringLiteral("regexp"), QStringLiteral("^r[0-9]+\\.example$"), {}}}},
    };
    if (!extraCategory.isEmpty())
        categories.append({extraCategory, {{QStringLiteral("full"), QStringLiteral("later.test"), {}}}});
    return geoSiteDat(categories);
}

// A running core, a local web server and the proxy port between them. Call start() once, then
// rule() to load a configuration, then passes() to see whether a request gets through. Everything
// stays on 127.0.0.1.
struct GeoStack {
    CoreHarness core;
    LocalOrigin origin;
    // Chosen once and kept, so every configuration from rule() listens where passes() connects.
    quint16 port = CoreHarness::freePort();

    // The core starts first because the fixtures go into its home folder. They are in place before
    // the first rule is loaded.
    bool start() {
        origin.setRoute(QStringLiteral("/hello"), {200, "hello world", {}, 0});
        if (!core.start() || !core.init())
            return false;
        const QString home = core.home();
        const QString country = writeMmdb(QStringLiteral("country"), home + QStringLiteral("/GEOIP.metadb"), countryLines(QStringLiteral("XA")));
        const QString asn = writeMmdb(QStringLiteral("asn"), home + QStringLiteral("/ASN.mmdb"), asnLines(64500));
        // writeMmdb() returns an error text, empty on success, while writeFile() below returns
        // true on success.
        if (!country.isEmpty() || !asn.isEmpty()) {
            qWarning("fixture: %s %s", qPrintable(country), qPrintable(asn));
            return false;
        }
        return writeFile(home + QStringLiteral("/GEOIP.dat"), geoIpDat({{QStringLiteral("loopback-list"), {QStringLiteral("127.0.0.0/8")}}})) &&
               writeFile(home + QStringLiteral("/GEOSITE.dat"), siteDat());
    }

    // Loads a configuration whose only rule sends what it matches to REJECT ("TYPE,value" and
    // its options, as "GEOIP,XA,no-resolve").
    QString rule(const QString &condition, const QString &extra = {}) {
        QStringList parts = condition.split(QLatin1Char(','));
        // The target belongs after the value and before the options: "GEOIP,XA,no-resolve" becomes
        // "GEOIP,XA,REJECT,no-resolve". With only two parts, "GEOIP,XA", it goes at the end.
        parts.insert(qMin<qsizetype>(2, parts.size()), QStringLiteral("REJECT"));
        const QString line = parts.join(QLatin1Char(','));
        // The hosts entries give the test names an address without a DNS server. The final
        // MATCH,DIRECT lets through whatever the tested rule does not match, so a blocked request
        // means that the rule matched. The extra text stands on lines of its own and must end with
        // a newline.
        const QString yaml = QStringLiteral("mixed-port: %1\nallow-lan: false\n%2"
                                            "hosts:\n  name.test: 127.0.0.1\n  www.geo.test: 127.0.0.1\n  geo.test: 127.0.0.1\n"
                                            "  notgeo.test: 127.0.0.1\n  ads.other.test: 127.0.0.1\n  a-kwgeo-b.test: 127.0.0.1\n"
                                            "  r7.example: 127.0.0.1\n  later.test: 127.0.0.1\n"
                                            "rules:\n  - %3\n  - MATCH,DIRECT\n")
                                 .arg(port)
                                 .arg(extra, line);
        // Returns the core's own error text first; an empty result means that the configuration is
        // loaded and the listener runs.
        const QString error = core.setup(yaml);
        if (!error.isEmpty())
            return error;
        return core.call(QStringLiteral("startListener")).value("result", Json()) == Json(true) ? QString() : QStringLiteral("no listener");
    }

    // True when the request through the mixed port reached the origin.
    bool passes(const QString &host) {
        // With -x, curl hands the host name to the proxy unresolved, so the core sees the name and
        // decides itself whether to look it up.
        const CurlResult r = runCurl({QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("-x"),
                                      QStringLiteral("http://127.0.0.1:%1").arg(port),
                                      QStringLiteral("http://%1:%2/hello").arg(host).arg(origin.port())});
        // The body is compared too, so an answer from anything but the origin does not count as
        // passing.
        return r.exitCode == 0 && r.body == "hello world";
    }
};

// An update sends one event when it starts and one when it ends; this skips the first by asking
// for updating == false. Clear the events before the update, so that the end of an earlier one is
// not taken for it.
Json finishedEvent(CoreHarness &core) {
    return core.waitEvent([](const Json &e) { return e["type"] == Json("geoUpdate") && e["data"]["updating"] == Json(false); });
}

} // namespace

class OstrelCoreGeoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The shipped files open in their formats and know well-known addresses.
    void shippedDatabasesAnswerKnownAddresses() {
        // check() returns an empty text for a good file. Only the first element names std::pair:
        // it fixes the element type, and the other braces are converted to it.
        for (const auto &[type, name] : {std::pair{"MMDB", "GEOIP.metadb"}, {"ASN", "ASN.mmdb"}, {"GEOIP", "GEOIP.dat"}, {"GEOSITE", "GEOSITE.dat"}})
            QCOMPARE(GeoDatabases::check(QString::fromLatin1(type), kShipped + QLatin1Char('/') + QLatin1String(name)), QString());

        GeoDatabases geo;
        geo.setHome(kShipped);
        const auto country = geo.countryDb();
        const auto asn = geo.asnDb();
        const auto dat = geo.geoIpDat();
        const auto site = geo.geoSiteDat();
        // Each database must have opened before the lookups below use the pointers.
        QVERIFY(country && asn && dat && site);

        const QHostAddress resolver(QStringLiteral("8.8.8.8"));
        QCOMPARE(country->countries(resolver), QStringList{QStringLiteral("US")});
        QCOMPARE(asn->asn(resolver), 15169u);
        // Lower case here and upper case in the next line: the case of a country code does not
        // matter.
        QVERIFY(dat->contains(QStringLiteral("us"), resolver));
        QVERIFY(!dat->contains(QStringLiteral("CN"), resolver));
        QCOMPARE(asn->asn(QHostAddress(QStringLiteral("1.1.1.1"))), 13335u);
        // An IPv4 address written as an IPv4-mapped IPv6 address is the same address.
        QCOMPARE(country->countries(QHostAddress(QStringLiteral("::ffff:8.8.8.8"))), QStringList{QStringLiteral("US")});

        // These addresses are from ranges reserved for documentation, so they belong to no country
        // or network. An unknown address gives an empty list, or AS number 0, and not an error.
        for (const char *documentation : {"192.0.2.1", "198.51.100.7", "203.0.113.200", "2001:db8::1"}) {
            const QHostAddress address{QString::fromLatin1(documentation)};
            QVERIFY2(country->countries(address).isEmpty(), documentation);
            QCOMPARE(asn->asn(address), 0u);
            QVERIFY(!geo.inCountry(QStringLiteral("US"), address));
        }

        const SiteMatcher *local = site->category(QStringLiteral("private"));
        QVERIFY(local);
        // Local names, including the reverse lookup zone of 192.168.1.x.
        for (const char *name : {"localhost", "printer.lan", "router.home.arpa", "1.168.192.in-addr.arpa"})
            QVERIFY2(local->matches(name), name);
        // Near misses: "localhost" counts only as the whole name or its end, and "plan.com"
        // contains "lan" without having it as its last label.
        for (const char *name : {"example.com", "localhost.example.com", "plan.com"})
            QVERIFY2(!local->matches(name), name);
    }

    // Each geo rule type through the mixed port, against fixture databases in the core's home.
    void geoRulesRouteThroughTheMixedPort() {
        GeoStack s;
        QVERIFY(s.start());
        struct Case {
            const char *rule;
            const char *host;
            bool rejected;
        };
        const Case cases[] = {
            {"GEOIP,XA", "127.0.0.1", true},
            {"GEOIP,XB", "127.0.0.1", false},
            {"GEOIP,xa", "name.test", true},               // a name is looked up first
            {"GEOIP,XA,no-resolve", "name.test", false},   // ... unless the rule says no-resolve
            {"GEOIP,loopback-list", "127.0.0.1", true},    // a list name comes from GEOIP.dat
            {"GEOIP,PRIVATE", "127.0.0.1", true},
            {"SRC-GEOIP,XA", "name.test", true},           // curl connects from 127.0.0.1
            {"SRC-GEOIP,XB", "name.test", false},
            {"IP-ASN,64500", "127.0.0.1", true},
            {"IP-ASN,64501", "127.0.0.1", false},
            {"IP-ASN,64500,no-resolve", "name.test", false},
            {"SRC-IP-ASN,64500", "name.test", true},
            {"GEOSITE,fixture", "www.geo.test", true},
            {"GEOSITE,FIXTURE", "geo.test", true},
            {"GEOSITE,fixture", "notgeo.test", false},
            {"GEOSITE,fixture", "a-kwgeo-b.test", true},
            {"GEOSITE,fixture", "r7.example", true},
            {"GEOSITE,fixture", "127.0.0.1", false},
            {"GEOSITE,fixture@ads", "ads.other.test", true},
            {"GEOSITE,fixture@ads", "www.geo.test", false},  // only entries with the attribute
            {"GEOSITE,missing", "www.geo.test", false},
        };
        for (const Case &c : cases) {
            // Each case loads a new configuration into the same running core. Even the rule with a
            // missing category must load without an error; it just matches nothing.
            QCOMPARE(s.rule(QString::fromLatin1(c.rule)), QString());
            // A request should pass exactly when it is not rejected, so the two values must
            // differ.
            QVERIFY2(s.passes(QString::fromLatin1(c.host)) != c.rejected, qPrintable(QStringLiteral("%1 for %2").arg(c.rule, c.host)));
        }
        // Without GEOIP.metadb, two-letter codes come from GEOIP.dat.
        QVERIFY(QFile::remove(s.core.home() + QStringLiteral("/GEOIP.metadb")));
        // This replaces the whole file: only XC is left in it, so the answer below cannot come
        // from the earlier list.
        QVERIFY(writeFile(s.core.home() + QStringLiteral("/GEOIP.dat"), geoIpDat({{QStringLiteral("XC"), {QStringLiteral("127.0.0.0/8")}}})));
        // A new object, asked directly, so the answer does not depend on what the running core has
        // already loaded.
        GeoDatabases fresh;
        fresh.setHome(s.core.home());
        QVERIFY(fresh.inCountry(QStringLiteral("xc"), QHostAddress(QStringLiteral("127.0.0.1"))));
        QVERIFY(!fresh.inCountry(QStringLiteral("XC"), QHostAddress(QStringLiteral("10.0.0.1"))));
    }

    void badGeoRulesAreRefused() {
        CoreHarness core;
        QVERIFY(core.start() && core.init());
        // In order: an AS number with its prefix, AS number zero, an attribute without a category,
        // and an empty country code. Each rule is otherwise complete, so the bad value is the only
        // reason to refuse it.
        for (const char *line : {"IP-ASN,AS13335,DIRECT", "IP-ASN,0,DIRECT", "GEOSITE,@cn,DIRECT", "GEOIP,,DIRECT"}) {
            const QString error = core.setup(QStringLiteral("rules:\n  - %1\n").arg(QString::fromLatin1(line)));
            QVERIFY2(!error.isEmpty(), line);
        }
    }

    // An update replaces the file and the next connection uses it; a bad download leaves the
    // old file in place and in use.
    void updatesReplaceAndReloadOrLeaveTheOldFile() {
        GeoStack s;
        QVERIFY(s.start());
        const QString home = s.core.home();
        const QString staging = home + QStringLiteral("/staging");
        QDir().mkpath(staging);
        // writeMmdb() writes to a path, so the new database is built in a side folder and its
        // bytes are then served by the origin. The file the core uses is not touched.
        QCOMPARE(writeMmdb(QStringLiteral("country"), staging + QStringLiteral("/xb.mmdb"), countryLines(QStringLiteral("XB"))), QString());
        const QByteArray xb = readFile(staging + QStringLiteral("/xb.mmdb"));
        const QByteArray newSites = siteDat(QStringLiteral("LATER"));
        s.origin.setRoute(QStringLiteral("/xb.mmdb"), {200, xb, {}, 0});
        // Half of a good file, so its beginning still looks right.
        s.origin.setRoute(QStringLiteral("/cut.mmdb"), {200, xb.left(xb.size() / 2), {}, 0});
        s.origin.setRoute(QStringLiteral("/sites.dat"), {200, newSites, {}, 0});
        // Only the last five bytes are missing, so the damage is at the very end and the whole
        // list has to be checked to find it.
        s.origin.setRoute(QStringLiteral("/cut.dat"), {200, newSites.left(newSites.size() - 5), {}, 0});
        // Sent with status 200, so only the content shows that this is not a database.
        s.origin.setRoute(QStringLiteral("/page.html"), {200, "<html>not found</html>", {}, 0});
        // Builds the block of download addresses that rule() takes as its extra text. Paths are
        // turned into addresses on the origin, except a geosite value starting with "ftp", which
        // is kept as it is to test a refused scheme.
        auto urls = [&](const QString &mmdb, const QString &asn, const QString &geoip, const QString &geosite) {
            return QStringLiteral("geox-url:\n  mmdb: \"%1\"\n  asn: \"%2\"\n  geoip: \"%3\"\n  geosite: \"%4\"\n")
                .arg(s.origin.url(mmdb), s.origin.url(asn), s.origin.url(geoip), geosite.startsWith(QLatin1String("ftp")) ? geosite : s.origin.url(geosite));
        };
        // Returns the core's result as text: empty on success, otherwise the reason.
        auto update = [&](const char *type) { return jsonText(s.core.call(QStringLiteral("updateGeoData"), type, 15000)["result"]); };

        QCOMPARE(s.rule(QStringLiteral("GEOIP,XB"), urls(QStringLiteral("/xb.mmdb"), QStringLiteral("/xb.mmdb"), QStringLiteral("/page.html"),
                                                          QStringLiteral("/sites.dat"))),
                 QString());
        // The installed file still says XA, so the rule for XB does not match yet.
        QVERIFY(s.passes(QStringLiteral("127.0.0.1")));
        // Clears older events, so that the first one recorded is the start of this update.
        s.core.clearEvents();
        QCOMPARE(update("MMDB"), QString());
        QCOMPARE(readFile(home + QStringLiteral("/GEOIP.metadb")), xb);
        JCOMPARE(s.core.events().value(0), (Json{{"type", "geoUpdate"}, {"data", {{"type", "MMDB"}, {"updating", true}, {"skipped", false}, {"error", ""}}}}));
        JCOMPARE(finishedEvent(s.core)["data"], (Json{{"type", "MMDB"}, {"updating", false}, {"skipped", false}, {"error", ""}}));
        // No configuration was loaded since the request that passed: the same rule now rejects
        // because the database behind it changed.
        QVERIFY2(!s.passes(QStringLiteral("127.0.0.1")), "the new country file is in use");
        // The same content again is reported as skipped.
        s.core.clearEvents();
        QCOMPARE(update("MMDB"), QString());
        // The file already holds these bytes from the update above, so the update succeeds without
        // an error but says that it was skipped.
        JCOMPARE(finishedEvent(s.core)["data"]["skipped"], Json(true));

        // Refused downloads: cut short, or of another format. The old file stays and stays in use.
        const QByteArray asnBefore = readFile(home + QStringLiteral("/ASN.mmdb"));
        // The file contents are kept here to be compared byte for byte after the failed updates.
        const QByteArray datBefore = readFile(home + QStringLiteral("/GEOIP.dat"));
        const QByteArray sitesBefore = readFile(home + QStringLiteral("/GEOSITE.dat"));
        // Each type gets a different bad download: half a country file, a sound site list in place
        // of the AS file, an HTML page, and a site list cut near its end.
        QCOMPARE(s.rule(QStringLiteral("GEOSITE,fixture"), urls(QStringLiteral("/cut.mmdb"), QStringLiteral("/sites.dat"),
                                                                 QStringLiteral("/page.html"), QStringLiteral("/cut.dat"))),
                 QString());
        s.core.clearEvents();
        for (const char *type : {"MMDB", "ASN", "GEOIP", "GEOSITE"}) {
            const QString error = update(type);
            QVERIFY2(error.contains(QStringLiteral("is not a valid")), qPrintable(error));
        }
        // The country file must still be the one installed by the successful update, not the
        // original fixture.
        QCOMPARE(readFile(home + QStringLiteral("/GEOIP.metadb")), xb);
        QCOMPARE(readFile(home + QStringLiteral("/ASN.mmdb")), asnBefore);
        QCOMPARE(readFile(home + QStringLiteral("/GEOIP.dat")), datBefore);
        QCOMPARE(readFile(home + QStringLiteral("/GEOSITE.dat")), sitesBefore);
        // The events were cleared before the four updates and all of them failed, so whichever end
        // event is found must carry an error.
        QVERIFY(!jsonText(finishedEvent(s.core)["data"]["error"]).isEmpty());
        // Looks for names with something after the extension, such as temporary files left beside
        // the databases.
        QCOMPARE(QDir(home).entryList({QStringLiteral("*.mmdb.*"), QStringLiteral("*.metadb.*"), QStringLiteral("*.dat.*")}, QDir::Files),
                 QStringList());
        // The fixture rule still rejects this name, so the old site list is still in use and not
        // only still on disk.
        QVERIFY(!s.passes(QStringLiteral("www.geo.test")));

        // A sound site list replaces the old one: its new category matches at once.
        QCOMPARE(s.rule(QStringLiteral("GEOSITE,later"), urls(QStringLiteral("/xb.mmdb"), QStringLiteral("/xb.mmdb"),
                                                               QStringLiteral("/page.html"), QStringLiteral("ftp://127.0.0.1/x"))),
                 QString());
        // The category LATER is not in the installed list yet, so its rule matches nothing and the
        // request passes.
        QVERIFY(s.passes(QStringLiteral("later.test")));
        QVERIFY(update("GEOSITE").contains(QStringLiteral("only http and https")));
        // The rule is the same as before; the configuration is loaded again only to replace the
        // ftp address with one that works.
        QCOMPARE(s.rule(QStringLiteral("GEOSITE,later"), urls(QStringLiteral("/xb.mmdb"), QStringLiteral("/xb.mmdb"),
                                                               QStringLiteral("/page.html"), QStringLiteral("/sites.dat"))),
                 QString());
        QCOMPARE(update("GEOSITE"), QString());
        QCOMPARE(readFile(home + QStringLiteral("/GEOSITE.dat")), newSites);
        // Rejected without another setup, so the update alone brought the new category into use.
        QVERIFY(!s.passes(QStringLiteral("later.test")));
        // An unknown database type must give an error and not an empty result, which would mean
        // success.
        QVERIFY(!update("FOO").isEmpty());
    }
};

} // namespace core_geo_test

using core_geo_test::OstrelCoreGeoTest;

// The macro and the moc file below stand outside the namespace; the using line above makes the
// class name known to the macro.
QTEST_GUILESS_MAIN(OstrelCoreGeoTest)
#include "ostrel_core_geo_test.moc"
