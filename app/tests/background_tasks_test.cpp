/*
 * Runs the profile, log and YAML tasks to completion and compares their results with exact values.
 * The inputs are small JSON texts or log records built in place, and a failure inside a task is
 * expected to come out of runTask as the original exception type.
 */
#include "profile_and_network/background_tasks.h"
#include "model_test_support.h"
#include "task_test_support.h"
#include "yaml_read_back.h"

#include <QTest>

class BackgroundTasksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsedProfileGetsItsTypeMap() {
        const Json map = parseJson(R"({
            "proxies": [{"name": "HK", "type": "ss"}, {"name": "Auto", "type": "vmess"}, {"name": "JP", "type": "trojan"}],
            "proxy-groups": [{"name": "Auto", "type": "url-test", "proxies": ["HK"]},
                             {"name": "Pick", "type": "select", "proxies": ["Auto", "JP"]}],
            "rules": ["MATCH,Pick"]})");
        const DravoConfig config = runTask(dravoConfigTask(map));
        // Keys follow the order of first appearance, proxies before groups. "Auto" is in both
        // lists: it keeps its place from the proxies but takes its type from the group.
        QCOMPARE(config.proxyTypeMap.keys(), (QList<QString>{"HK", "Auto", "JP", "Pick"}));
        QCOMPARE(config.proxyTypeMap.value(QStringLiteral("Auto")), QStringLiteral("url-test")); // group wins
        QCOMPARE(config.proxyTypeMap.value(QStringLiteral("HK")), QStringLiteral("ss"));
        QCOMPARE(config.proxyTypeMap.value(QStringLiteral("Pick")), QStringLiteral("select"));
        QCOMPARE(config.rules.size(), 1);
    }

    void parseFailureReachesTheCaller() {
        // Group types are matched by case, so "URL-TEST" is rejected although "url-test" is
        // accepted above.
        const Json map = parseJson(R"({"proxy-groups": [{"name": "G", "type": "URL-TEST"}]})");
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, runTask(dravoConfigTask(map)));
    }

    void logsJoinedByLineFeeds() {
        QCOMPARE(runTask(encodeLogsTask({})), QString());
        const Log first{.logLevel = LogLevel::warning, .payload = QStringLiteral("a"), .dateTime = QStringLiteral("2024-01-02 03:04:05")};
        // The level is left out here, and the expected text shows it defaults to info. The line
        // feed stands only between entries, with none after the last.
        const Log second{.payload = QStringLiteral("[APP] b"), .dateTime = QStringLiteral("2024-01-02 03:04:06")};
        QCOMPARE(runTask(encodeLogsTask({first, second})),
                 QStringLiteral("Log(logLevel: LogLevel.warning, payload: a, dateTime: 2024-01-02 03:04:05)\n"
                                "Log(logLevel: LogLevel.info, payload: [APP] b, dateTime: 2024-01-02 03:04:06)"));
    }

    void yamlEncodedInWorker() {
        // "b" comes before "a" on purpose: the output must keep the order of the input and not
        // sort it. The string is written in quotes, the number and the null without.
        const Json map = parseJson(R"({"b": [1, "two"], "a": {"c": null}})");
        const QString text = runTask(encodeYamlTask(map));
        QCOMPARE(text, QStringLiteral("b:\n  - 1\n  - \"two\"\na:\n  c: null\n"));
        QVERIFY(readYaml(text.toStdString()) == map);
    }
};

QTEST_GUILESS_MAIN(BackgroundTasksTest)
#include "background_tasks_test.moc"
