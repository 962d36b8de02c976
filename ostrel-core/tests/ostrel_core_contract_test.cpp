// The control contract of the real OstrelCore over a real Unix socket.
#include "core_harness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>
#include <csignal>
#include <sys/stat.h>

namespace {

// The folder comes from OSTREL_TEST_DATA_DIR, which must expand to a string literal because it is
// joined to "/fixtures/" at compile time.
QByteArray fixture(const QString &name) {
    QFile file(QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/") + name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Read once, during static initialization before main runs. The key order, group names, hidden
// flags and default selections expected by the tests below mirror this file, so a change to the
// fixture has to be carried into them.
const QString kProfile = QString::fromUtf8(fixture(QStringLiteral("profile.yaml")));

QString resultText(const Json &answer) { return jsonText(answer.value("result", Json()), QStringLiteral("<none>")); }

} // namespace

// Qt Test runs the private slots as tests, feeding a slot from its _data twin where there is one.
// The tests start core processes of their own, so they share no core state and can be run singly
// or in another order.
class OstrelCoreContractTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersEchoTheIdAsTextWithoutMethod() {
        CoreHarness core;
        QVERIFY(core.start());
        Json answer = core.call(QStringLiteral("getIsInit"));
        QVERIFY(answer.is_object());
        // Comparing the raw text pins more than the values: the order of the members, the quotes
        // around the id and an explicit null error. The id is "1" only while this stays the first
        // request of a fresh harness.
        JCOMPARE(answer.dump(), std::string(R"({"id":"1","result":false,"error":null})"));
        // A numeric id comes back as text.
        core.sendFrame(R"({"id": 77, "method": "getIsInit", "arguments": null})");
        // The number 77 was sent, but the wait has to look for the text "77", since that is the
        // form in which ids come back.
        answer = core.waitAnswer(QStringLiteral("77"));
        JCOMPARE(answer.value("id", Json()), Json("77"));
        QVERIFY(!answer.contains("method"));
        // getIsInit answers false until the core has been initialized, so the same question on
        // both sides of this step shows the change.
        QVERIFY(core.init());
        JCOMPARE(core.call(QStringLiteral("getIsInit")).value("result", Json()), Json(true));
    }

    // None of these frames is answered, so there is nothing to wait for directly. The proof is
    // that a later call on the same link still gets its answer and that the process is still
    // running.
    void badFramesAreDroppedAndTheLinkGoesOn() {
        CoreHarness core;
        QVERIFY(core.start());
        core.sendFrame("{not json");
        core.sendFrame("[1,2,3]");
        core.sendFrame(R"({"method": "getIsInit"})"); // no id: nothing to answer
        // A frame over the 64 MiB limit is skipped as it arrives.
        const quint32 big = 64u * 1024 * 1024 + 1;
        // On the wire a frame is a four-byte little-endian length followed by its body. The header
        // is built by hand here so that the announced length can exceed the limit by one byte:
        // 67108864 + 1.
        QByteArray header(4, '\0');
        qToLittleEndian<quint32>(big, header.data());
        core.sendBytes(header);
        // The whole announced body has to follow. If it were shorter, the core would count the
        // bytes of the next request as the rest of the skipped frame and never answer it.
        core.sendBytes(QByteArray(int(big), 'x'));
        // The longer timeout allows for the 64 MiB still in the link, which the core must read
        // past before it reaches this request. The result is false because init() was not called
        // in this test.
        Json answer = core.call(QStringLiteral("getIsInit"), Json(), 15000);
        JCOMPARE(answer.value("result", Json()), Json(false));
        QCOMPARE(core.process().state(), QProcess::Running);

        answer = core.call(QStringLiteral("noSuchMethod"));
        JCOMPARE(answer["error"]["code"], Json("unknown_method"));
        JCOMPARE(answer["result"], Json());
        // "message" is the method name the core puts on its own events, so as a request from the
        // controller it is answered with an error.
        answer = core.call(QStringLiteral("message"), Json::object());
        QVERIFY(answer["error"].is_object());
    }

    void getConfigKeepsOrderTypingAndPutsRulesUnderRule() {
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        const QString path = core.writeFile(QStringLiteral("profiles/1.yaml"), kProfile.toUtf8());
        const Json answer = core.call(QStringLiteral("getConfig"), toStd(path));
        const Json config = answer.value("result", Json());
        QVERIFY2(config.is_object(), answer.dump().c_str());
        // Walking the object yields keys in stored order. A sorted container would put "allow-lan"
        // before "mixed-port" and fail the comparison.
        QStringList keys;
        for (auto it = config.begin(); it != config.end(); ++it)
            keys << toQ(it.key());
        QCOMPARE(keys, (QStringList{"mixed-port", "allow-lan", "zeta", "port-text", "port-number", "yes-word", "flag",
                                    "nothing", "ratio", "hex", "proxies", "proxy-groups", "rule", "tail"}));
        // Types must survive the trip: 443 as text and 443 as a number stay different, and "yes"
        // stays a word although YAML 1.1 would read a plain one as a boolean.
        JCOMPARE(config["port-text"], Json("443"));
        JCOMPARE(config["port-number"], Json(443));
        JCOMPARE(config["yes-word"], Json("yes"));
        JCOMPARE(config["flag"], Json(true));
        JCOMPARE(config["nothing"], Json());
        JCOMPARE(config["ratio"], Json(1.5));
        JCOMPARE(config["hex"], Json(16));
        JCOMPARE(config["proxies"][0]["port"], Json("8080"));
        // The rules are expected under the singular "rule", which also holds their place in the
        // key order above, between "proxy-groups" and "tail". The extra parentheses keep the macro
        // from splitting its arguments at the comma inside the braces.
        JCOMPARE(config["rule"], (Json{"DOMAIN-SUFFIX,example.com,Main", "MATCH,DIRECT"}));
    }

    void getConfigConfinesPaths() {
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        // Outside the home directory and the client's private folders: refused.
        QTemporaryDir elsewhere(QDir::homePath() + QStringLiteral("/.ostrel-core-test-XXXXXX"));
        // The folder lies in the user's real home, not in the temporary folder, so the exception
        // for private temporary folders tested further down cannot apply to it.
        QVERIFY(elsewhere.isValid());
        QFile outside(elsewhere.filePath(QStringLiteral("p.yaml")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("a: 1\n");
        outside.close();
        Json answer = core.call(QStringLiteral("getConfig"), toStd(outside.fileName()));
        JCOMPARE(answer["error"]["code"], Json("invalid_config"));
        QVERIFY(jsonText(answer["error"]["message"]).contains(QStringLiteral("outside the home directory")));
        // As text this path begins with the core's home folder, but its ".." parts lead out again.
        // A plain prefix comparison would let it through.
        answer = core.call(QStringLiteral("getConfig"), toStd(core.home() + QStringLiteral("/../../etc/passwd")));
        QVERIFY(answer["error"].is_object());
        // Straight in the shared temporary folder, where anyone may have put it: refused by both.
        QTemporaryFile shared(QDir::tempPath() + QStringLiteral("/ostrel-shared-XXXXXX.yaml"));
        QVERIFY(shared.open());
        shared.write("b: 2\n");
        // The file stays open so that it is not removed yet. Flushing puts its content where the
        // core, a separate process, can see it.
        shared.flush();
        for (const char *method : {"getConfig", "validateConfig"}) {
            answer = core.call(QString::fromLatin1(method), toStd(shared.fileName()));
            // The two methods report a refusal in different places: getConfig in the error's
            // message, validateConfig as its result text with no error object. Both must carry the
            // same wording.
            const QString message = jsonText(answer["error"].is_object() ? answer["error"]["message"] : answer["result"]);
            QVERIFY2(message == QStringLiteral("path %1 is outside the home directory").arg(shared.fileName()), qPrintable(message));
        }
        // In a private folder of the user's there (the client validates through temporary files
        // in its own): readable.
        QTemporaryDir own;
        // QTemporaryDir creates its folder in the temporary folder with access for the owner only,
        // which is what sets this case apart from the shared file above.
        QVERIFY(own.isValid());
        QFile temp(own.filePath(QStringLiteral("temp1")));
        QVERIFY(temp.open(QIODevice::WriteOnly) && temp.write("b: 2\n") == 5);
        temp.close();
        answer = core.call(QStringLiteral("getConfig"), toStd(temp.fileName()));
        JCOMPARE(answer["result"]["b"], Json(2));
        QCOMPARE(resultText(core.call(QStringLiteral("validateConfig"), toStd(temp.fileName()))), QString());
        // A folder there that others may enter is refused.
        QCOMPARE(::chmod(QFile::encodeName(own.path()).constData(), 0755), 0);
        // This is the same file that was read a moment ago, and only the mode of its folder has
        // changed. The permissions must therefore be looked at on each call rather than remembered
        // from the first.
        JCOMPARE(core.call(QStringLiteral("getConfig"), toStd(temp.fileName()))["error"]["code"], Json("invalid_config"));
    }

    void theClientsRuntimeFolderIsReadable() {
        // The client's private folder moves to the runtime folder when there is one.
        QTemporaryDir runtime(QDir::homePath() + QStringLiteral("/.ostrel-runtime-XXXXXX"));
        // The stand-alone runtime folder sits in the user's home and not in the temporary folder,
        // so only XDG_RUNTIME_DIR can make the file inside it readable.
        QVERIFY(runtime.isValid());
        QVERIFY(QDir().mkpath(runtime.filePath(QStringLiteral("Ostrel"))));
        // Returns true only when all five bytes were written, so a short write fails the test here
        // instead of showing up as a puzzling answer later.
        auto write = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("c: 3\n") == 5;
        };
        const QString inside = runtime.filePath(QStringLiteral("Ostrel/temp1"));
        const QString beside = runtime.filePath(QStringLiteral("other.yaml"));
        QVERIFY(write(inside) && write(beside));
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        CoreHarness core;
        QVERIFY(core.start(env) && core.init());
        JCOMPARE(core.call(QStringLiteral("getConfig"), toStd(inside))["result"]["c"], Json(3));
        QCOMPARE(resultText(core.call(QStringLiteral("validateConfig"), toStd(inside))), QString());
        // Only the "Ostrel" folder is opened to the core. A file next to it, directly in the
        // runtime folder, is still refused.
        JCOMPARE(core.call(QStringLiteral("getConfig"), toStd(beside))["error"]["code"], Json("invalid_config"));
    }

    // In each row, "expected" is a fragment of the message, or empty when the configuration is
    // valid. Each faulty row is otherwise sound, so the problem it names is the only one to
    // report; the unknown group type, for instance, still lists the built-in DIRECT as its member.
    void validateConfigReportsTheFirstProblem_data() {
        QTest::addColumn<QString>("yaml");
        QTest::addColumn<QString>("expected");
        QTest::newRow("valid with undialable types") << kProfile << QString();
        QTest::newRow("empty") << QString() << QStringLiteral("configuration is empty");
        QTest::newRow("not a map") << QStringLiteral("- a\n- b\n") << QStringLiteral("configuration is not a map");
        QTest::newRow("bad yaml") << QStringLiteral("a: [1, 2\n") << QStringLiteral("invalid YAML");
        QTest::newRow("missing member")
            << QStringLiteral("proxy-groups:\n  - {name: G, type: select, proxies: [nope]}\n")
            << QStringLiteral("proxy group 'G': proxy 'nope' not found");
        QTest::newRow("unknown group type")
            << QStringLiteral("proxy-groups:\n  - {name: G, type: best, proxies: [DIRECT]}\n")
            << QStringLiteral("proxy group 'G': unsupported type 'best'");
        QTest::newRow("rule target")
            << QStringLiteral("rules:\n  - DOMAIN,a.com,Nowhere\n") << QStringLiteral("proxy 'Nowhere' not found");
        QTest::newRow("rule type") << QStringLiteral("rules:\n  - FOO,a,DIRECT\n") << QStringLiteral("unknown rule type 'FOO'");
        // 300 does not fit an IPv4 octet, whose highest value is 255.
        QTest::newRow("cidr") << QStringLiteral("rules:\n  - IP-CIDR,300.1.1.1/8,DIRECT\n")
                              << QStringLiteral("is not an address range");
        // The two entries differ in type and port, so the name alone makes them clash.
        QTest::newRow("duplicate proxy")
            << QStringLiteral("proxies:\n  - {name: A, type: http, server: h, port: 1}\n  - {name: A, type: socks5, server: h, port: 2}\n")
            << QStringLiteral("proxy name 'A' is used more than once");
        // 70000 is above 65535, the highest port number.
        QTest::newRow("port range") << QStringLiteral("mixed-port: 70000\n") << QStringLiteral("'mixed-port' is out of range");
        // A leads to B and B back to A. The fragment leaves out the group's name, so it does not
        // matter from which of the two the loop is found.
        QTest::newRow("group cycle")
            << QStringLiteral("proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n  - {name: B, type: select, proxies: [A]}\n")
            << QStringLiteral("refers to itself");
        QTest::newRow("rule set") << QStringLiteral("rules:\n  - RULE-SET,ads,REJECT\n")
                                  << QStringLiteral("rule provider 'ads' not found");
        QTest::newRow("provider scheme")
            << QStringLiteral("proxy-providers:\n  p: {type: http, url: \"ftp://h/x\"}\n")
            << QStringLiteral("url must be an http or https address");
        // A repeated key is an error; the later value does not silently replace the earlier one.
        QTest::newRow("duplicate key") << QStringLiteral("a: 1\na: 2\n") << QStringLiteral("duplicate key 'a'");
    }

    void validateConfigReportsTheFirstProblem() {
        QFETCH(QString, yaml);
        QFETCH(QString, expected);
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        const QString path = core.writeFile(QStringLiteral("check.yaml"), yaml.toUtf8());
        const QString result = resultText(core.call(QStringLiteral("validateConfig"), toStd(path)));
        // The empty case needs an exact comparison, because contains() is true for an empty
        // fragment and would accept any error text.
        if (expected.isEmpty())
            QCOMPARE(result, QString());
        else
            QVERIFY2(result.contains(expected), qPrintable(result));
    }

    void getProxiesShapesAndChangeProxy() {
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        QCOMPARE(core.setup(kProfile), QString());
        Json data = core.call(QStringLiteral("getProxies")).value("result", Json());
        QVERIFY(data.is_object());
        // "all" names just the groups, with GLOBAL last. Single proxies such as "far" and the
        // built-in DIRECT and REJECT appear only in the "proxies" map.
        JCOMPARE(data["all"], (Json{"Main", "Auto", "Safe", "Spread", "Chain", "GLOBAL"}));
        // This refers into data, which is assigned anew after the changes below. From there on the
        // checks go through data["proxies"], and this reference must not be used again.
        const Json &proxies = data["proxies"];
        const std::map<std::string, std::string> types = {{"Main", "Selector"}, {"Auto", "URLTest"},
                                                          {"Safe", "Fallback"}, {"Spread", "LoadBalance"},
                                                          {"Chain", "Relay"}, {"GLOBAL", "Selector"}};
        for (const auto &[name, type] : types) {
            JCOMPARE(proxies[name]["type"], Json(type));
            QVERIFY2(proxies[name]["hidden"].is_boolean(), name.c_str());
            JCOMPARE(proxies[name]["name"], Json(name));
        }
        JCOMPARE(proxies["Auto"]["hidden"], Json(true));
        JCOMPARE(proxies["Main"]["hidden"], Json(false));
        JCOMPARE(proxies["Main"]["all"], (Json{"up-http", "up-socks", "far", "DIRECT"}));
        // No selection was passed to setup, so the group starts on its first member.
        JCOMPARE(proxies["Main"]["now"], Json("up-http"));
        JCOMPARE(proxies["far"]["type"], Json("Vmess"));
        JCOMPARE(proxies["up-socks"]["type"], Json("Socks5"));
        JCOMPARE(proxies["DIRECT"]["type"], Json("Direct"));
        JCOMPARE(proxies["REJECT"]["type"], Json("Reject"));
        JCOMPARE(proxies["GLOBAL"]["all"][0], Json("DIRECT"));

        // Returns the empty text when the change was taken, otherwise the reason for the refusal.
        auto change = [&](const char *group, const char *proxy) {
            return resultText(core.call(QStringLiteral("changeProxy"), {{"group-name", group}, {"proxy-name", proxy}}));
        };
        QCOMPARE(change("Main", "far"), QString()); // listed and selectable even though not dialable
        QCOMPARE(change("GLOBAL", "Main"), QString());
        QVERIFY(change("Main", "nope").contains(QStringLiteral("not in group")));
        // Load-balance and relay groups have no single current member, so a choice is refused even
        // for a proxy that exists.
        QVERIFY(change("Spread", "up-http").contains(QStringLiteral("has no selection")));
        QVERIFY(change("Chain", "up-http").contains(QStringLiteral("has no selection")));
        QVERIFY(change("up-http", "x").contains(QStringLiteral("is not a proxy group")));
        QCOMPARE(change("Auto", "up-socks"), QString()); // a pin on a computed group
        data = core.call(QStringLiteral("getProxies")).value("result", Json());
        // Still "far": the refused change to "nope" in between left the earlier selection alone.
        JCOMPARE(data["proxies"]["Main"]["now"], Json("far"));
        JCOMPARE(data["proxies"]["GLOBAL"]["now"], Json("Main"));
        JCOMPARE(data["proxies"]["Auto"]["now"], Json("up-socks"));
        QCOMPARE(change("Auto", ""), QString()); // the empty name clears the pin
        data = core.call(QStringLiteral("getProxies")).value("result", Json());
        JCOMPARE(data["proxies"]["Auto"]["now"], Json("up-http"));
    }

    void setupAppliesTheSelectedMapAndKeepsTheLastGoodConfig() {
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        // "up-socks" is deliberately not the first member. With "up-http", the check at the end
        // could not tell an applied selection from the default.
        QCOMPARE(core.setup(kProfile, {{"Main", "up-socks"}}), QString());
        // A number where a list of groups belongs makes the setup fail. The groups and the
        // selection from the setup before must remain in force.
        QVERIFY(!core.setup(QStringLiteral("proxy-groups: 3\n")).isEmpty());
        const Json data = core.call(QStringLiteral("getProxies")).value("result", Json());
        JCOMPARE(data["proxies"]["Main"]["now"], Json("up-socks"));
    }

    void setupOfAnEmptyFileRunsTheDefaults() {
        // What the client sets up while it has no profile; checking such a profile still fails.
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        QCOMPARE(core.setup(QString()), QString());
        const Json data = core.call(QStringLiteral("getProxies")).value("result", Json());
        QVERIFY(data["proxies"].contains("DIRECT"));
    }

    void logEventsFollowStartAndStopLog() {
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        // Logging has to be on before the setup, because the lines waited for below are produced
        // by that setup.
        core.call(QStringLiteral("startLog"));
        QCOMPARE(core.setup(QStringLiteral("log-level: info\nrules:\n  - MATCH,DIRECT\n")), QString());
        const Json log = core.waitEvent([](const Json &e) { return e.value("type", Json()) == Json("log"); });
        QVERIFY(log.is_object());
        JCOMPARE(log["data"]["LogLevel"], Json("info"));
        QVERIFY(log["data"]["Payload"].is_string());
        // Events travel on the same link as answers. The missing id is what tells a client that a
        // message answers no request.
        for (const Json &m : core.messages()) {
            if (m.value("method", Json()) == Json("message"))
                QVERIFY(!m.contains("id"));
        }
        // Lines below the configured level are not sent; after stopLog nothing is.
        QCOMPARE(core.setup(QStringLiteral("log-level: error\nrules:\n  - MATCH,DIRECT\n")), QString());
        // The setup that switches to "error" may itself have sent lines under the old level.
        // Dropping them and repeating the setup tests a run that has the new level from its start.
        core.clearEvents();
        QCOMPARE(core.setup(QStringLiteral("log-level: error\nrules:\n  - MATCH,DIRECT\n")), QString());
        QVERIFY(core.events().isEmpty());
        // Going back to a talkative level shows that the silence came from the level and not from
        // logging having stopped.
        QCOMPARE(core.setup(QStringLiteral("log-level: debug\nrules:\n  - MATCH,DIRECT\n")), QString());
        QVERIFY(core.waitEvent([](const Json &e) { return e.value("type", Json()) == Json("log"); }).is_object());
        core.call(QStringLiteral("stopLog"));
        // Clears lines that arrived before logging stopped, so that only the next setup is judged.
        core.clearEvents();
        QCOMPARE(core.setup(QStringLiteral("log-level: debug\nrules:\n  - MATCH,DIRECT\n")), QString());
        QVERIFY(core.events().isEmpty());
    }

    // The "tun" section is taken as the client writes it and checked; the device itself comes
    // with the listeners (its tests run in namespaces of their own).
    void tunSettingsAreAcceptedAndChecked() {
        CoreHarness core;
        QVERIFY(core.start());
        QVERIFY(core.init());
        QCOMPARE(resultText(core.call(QStringLiteral("updateConfig"),
                                      {{"tun", {{"enable", true}, {"device", "Kyv"}, {"stack", "mixed"}, {"dns-hijack", {"any:53", "tcp://8.8.8.8:53"}}}},
                                       {"mixed-port", 0}, {"mode", "rule"}, {"log-level", "info"}})),
                 QString());
        // Each entry is a "tun" section with a single bad member, paired with the key and value
        // the message must quote. The last one is a well-formed IPv6 range in the field for IPv4
        // addresses.
        const QList<QPair<Json, QString>> bad = {
            {{{"stack", "turbo"}}, QStringLiteral("stack 'turbo'")},
            {{{"device", "a/b"}}, QStringLiteral("device 'a/b'")},
            {{{"dns-hijack", {"ftp://1.1.1.1:53"}}}, QStringLiteral("dns-hijack 'ftp://1.1.1.1:53'")},
            {{{"inet4-address", "fd00::1/64"}}, QStringLiteral("inet4-address 'fd00::1/64'")},
        };
        for (const auto &[tun, expected] : bad) {
            const QString error = resultText(core.call(QStringLiteral("updateConfig"), {{"tun", tun}}));
            QVERIFY2(error.contains(expected), qPrintable(error));
        }
        QVERIFY(resultText(core.call(QStringLiteral("updateConfig"), {{"find-process-mode", "sometimes"}})).contains(QStringLiteral("find-process-mode")));
        QVERIFY(resultText(core.call(QStringLiteral("updateConfig"), {{"mode", "sideways"}})).contains(QStringLiteral("mode")));
    }

    // Each case sits in its own block, so its harness and process are gone before the next begins.
    void lifecycleEndsWithTheLinkOrSigterm() {
        {
            CoreHarness core;
            QVERIFY(core.start());
            core.closeLink();
            QVERIFY(core.waitForExit(5000));
        }
        {
            CoreHarness core;
            QVERIFY(core.start());
            ::kill(pid_t(core.process().processId()), SIGTERM);
            QVERIFY(core.waitForExit(5000));
            // Exit code 0 shows that the core handled the signal and ended by itself; the default
            // action of SIGTERM would have killed it.
            QCOMPARE(core.process().exitCode(), 0);
        }
        {
            // Nobody serves the socket: the core gives up after a short retry and reports it.
            QProcess lonely;
            // The harness serves the socket itself, so this case starts the executable directly,
            // with a socket path that cannot exist as its only argument.
            lonely.start(CoreHarness::coreExecutable(), {QStringLiteral("/nonexistent-ostrel/core.sock")});
            QVERIFY(lonely.waitForFinished(8000));
            QCOMPARE(lonely.exitCode(), 1);
            QVERIFY(lonely.readAllStandardError().contains("cannot connect"));
        }
        {
            CoreHarness core;
            QVERIFY(core.start());
            // The answer must reach the controller before the process ends, so the core may not
            // exit while it is still handling the request.
            JCOMPARE(core.call(QStringLiteral("shutdown")).value("result", Json()), Json(true));
            QVERIFY(core.waitForExit(5000));
        }
    }

    // Environment variables make the core misbehave on purpose. They are read from its own
    // environment, so each case needs a new process started with its own set.
    void testHooksDriveTheFailurePaths() {
        {
            QProcessEnvironment env;
            env.insert(QStringLiteral("OSTREL_CORE_TEST_NEVER_CONNECT"), QStringLiteral("1"));
            CoreHarness core;
            // The false goes with a core that will not connect: start() has to succeed here
            // although there is no link.
            QVERIFY(core.start(env, false));
            QTest::qWait(300);
            QVERIFY(!core.connected());
            QCOMPARE(core.process().state(), QProcess::Running);
        }
        {
            QProcessEnvironment env;
            env.insert(QStringLiteral("OSTREL_CORE_TEST_IGNORE_SIGTERM"), QStringLiteral("1"));
            CoreHarness core;
            QVERIFY(core.start(env));
            ::kill(pid_t(core.process().processId()), SIGTERM);
            QVERIFY(!core.waitForExit(300));
            // SIGTERM is ignored in this case, so the process is ended with SIGKILL, which cannot
            // be ignored.
            core.process().kill();
        }
        {
            QProcessEnvironment env;
            env.insert(QStringLiteral("OSTREL_CORE_TEST_EXIT_AFTER_MS"), QStringLiteral("200"));
            CoreHarness core;
            QVERIFY(core.start(env));
            QVERIFY(core.waitForExit(5000));
            // 3 differs from the 0 of an orderly end and the 1 of a failed connection, so the exit
            // can be traced to the hook.
            QCOMPARE(core.process().exitCode(), 3);
        }
        {
            QProcessEnvironment env;
            env.insert(QStringLiteral("OSTREL_CORE_TEST_SLOW_MS"), QStringLiteral("400"));
            env.insert(QStringLiteral("OSTREL_CORE_TEST_SLOW_METHODS"), QStringLiteral("getTraffic"));
            CoreHarness core;
            QVERIFY(core.start(env));
            // send() returns the id without waiting for the answer, which puts the slow and the
            // fast request under way together.
            const QString slow = core.send(QStringLiteral("getTraffic"), false);
            const QString fast = core.send(QStringLiteral("getIsInit"));
            QVERIFY(core.waitAnswer(fast, 300).is_object());
            // The two waits add up to at most 300 + 50 = 350 ms, less than the 400 ms delay, so
            // the slow answer cannot be due yet. The fast one overtaking it shows that a delayed
            // method does not hold up the others.
            QVERIFY(core.waitAnswer(slow, 50).is_null());
            JCOMPARE(core.waitAnswer(slow, 3000)["result"], (Json{{"up", 0}, {"down", 0}}));
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(OstrelCoreContractTest)
#include "ostrel_core_contract_test.moc"
