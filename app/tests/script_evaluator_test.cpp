/*
 * Checks how handleEvaluate prepares a configuration for a script, reads the script's output and
 * reports failures. Most slots pass in a fake evaluator, so the handling around the script is
 * tested without running one; the last slot passes evaluateScript and needs NativeBridge
 * initialised first. runTask drives each coroutine to its end, so a failure inside it arrives here
 * as an ordinary exception.
 */
#include "common/script_evaluator.h"
#include "model_test_support.h"
#include "native_bridge/native_bridge.h"
#include "task_test_support.h"

#include <QTest>

#include <qcoro/qcorotask.h>

namespace {

QString dumped(const Json &value) { return QString::fromStdString(value.dump()); }

// A script evaluator answering a fixed output, or failing with a text.
ScriptEvaluator answering(QString output, QString *seenConfig = nullptr) {
    // A coroutine lambda reads its captures from the lambda object, not from its own frame, so the
    // evaluator must outlive the task. The string behind seenConfig must outlive it too.
    return [output, seenConfig](QString, QString config) -> QCoro::Task<QString> {
        if (seenConfig)
            *seenConfig = config;
        co_return output;
    };
}

} // namespace

class ScriptEvaluatorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scriptOverride() {
        QString seen;
        const Json result = runTask(handleEvaluate(QStringLiteral("main"), parseJson(R"({"a": 1})"),
                                                          answering(QStringLiteral(R"({"b": 2})"), &seen)));
        // The evaluator receives an empty proxy-providers object when the configuration has none.
        // The second call shows that an existing one is passed on unchanged, and that an empty
        // script still reaches the evaluator.
        QCOMPARE(seen, QStringLiteral(R"({"a":1,"proxy-providers":{}})"));
        QCOMPARE(dumped(result), QStringLiteral(R"({"b":2})"));

        runTask(handleEvaluate(QString(), parseJson(R"({"proxy-providers": {"x": {}}})"),
                                      answering(QStringLiteral("{}"), &seen)));
        QCOMPARE(seen, QStringLiteral(R"({"proxy-providers":{"x":{}}})"));
    }

    void scriptOverrideFailures_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        // Tells which exception is due: valid JSON that is not an object gives a MessageException,
        // unparsable output a FormatException. Each catch below checks it, so the right text under
        // the wrong type still fails.
        QTest::addColumn<bool>("isMessage");
        const QString notObject = QStringLiteral("script did not return a configuration object");
        QTest::newRow("list") << "[1]" << notObject << true;
        QTest::newRow("number") << "5" << notObject << true;
        QTest::newRow("text") << R"("cfg")" << notObject << true;
        QTest::newRow("null") << "null" << notObject << true;
        // Columns count from 1: the brace is column 1, and the "o" after it is the first character
        // that cannot follow.
        QTest::newRow("no JSON") << "{oops" << "FormatException: Script output is not JSON at line 1, column 2" << false;
        // The output may hold secrets: the error names the place only.
        QTest::newRow("no JSON, secret") << "{\"proxies\": [{\"password\": \"hunter2\"}\n  hunter2"
                                         << "FormatException: Script output is not JSON at line 2, column 3" << false;
    }
    void scriptOverrideFailures() {
        QFETCH(QString, output);
        QFETCH(QString, error);
        QFETCH(bool, isMessage);
        try {
            runTask(handleEvaluate(QString(), Json::object(), answering(output)));
            QFAIL("no error");
        } catch (const MessageException &e) {
            QVERIFY(isMessage);
            QCOMPARE(e.toString(), error);
        } catch (const FormatException &e) {
            QVERIFY(!isMessage);
            QCOMPARE(e.toString(), error);
        }
    }

    void scriptErrorBecomesMessage() {
        const ScriptEvaluator throwing = [](QString, QString) -> QCoro::Task<QString> {
            throw MessageException(QStringLiteral("ReferenceError: foo is not defined"));
            // Never reached, but co_return makes this lambda a coroutine. The exception is then
            // held in the task and rethrown to whoever awaits it, instead of leaving the call
            // itself.
            co_return QString();
        };
        try {
            runTask(handleEvaluate(QString(), Json::object(), throwing));
            QFAIL("no error");
        } catch (const MessageException &e) {
            QCOMPARE(e.toString(), QStringLiteral("ReferenceError: foo is not defined"));
        }
    }

    void realLibraryRunsTheScript() {
        if (!NativeBridge::isInitialised())
            runTask(NativeBridge::init());
        const Json result = runTask(handleEvaluate(
            QStringLiteral("const main = (config) => ({...config, mode: 'global'});"), parseJson(R"({"a": 1})"),
            &evaluateScript));
        // Members keep their insertion order: mode, added by the script, comes after
        // proxy-providers, where sorted keys would put it before.
        QCOMPARE(dumped(result), QStringLiteral(R"({"a":1,"proxy-providers":{},"mode":"global"})"));

        const auto failure = [](const QString &script) {
            return thrownMessage([&] { runTask(handleEvaluate(script, Json::object(), &evaluateScript)); });
        };
        QCOMPARE(failure(QStringLiteral("const main = () => [1, 2];")),
                 QStringLiteral("script did not return a configuration object"));
        // Only the script's own words are looked for, since the engine may put more text around
        // them.
        QVERIFY2(failure(QStringLiteral("const main = () => { throw new Error('no config here'); };"))
                     .contains(QStringLiteral("no config here")),
                 "the script's error reaches the user");
    }
};

QTEST_GUILESS_MAIN(ScriptEvaluatorTest)
#include "script_evaluator_test.moc"
