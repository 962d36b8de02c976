/*
 * Starts small scripts written into a temporary directory and checks how CommandRunner passes
 * arguments, collects output and reports failure. The scripts' calls are recorded, so a test can
 * also show that a program was not started. runTask waits for each coroutine, so the steps of a
 * test run one after another.
 */
#include "plugins/command_runner.h"

#include "fake_program.h"
#include "task_test_support.h"

#include <QTemporaryDir>
#include <QTest>

class CommandRunnerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void argumentsReachTheProgramUnchangedInAUtf8Locale() {
        QTemporaryDir tmp;
        FakePrograms fakes(tmp.path() + QStringLiteral("/dir with 'quote' $x"));
        const QString echo = fakes.add(QStringLiteral("echo prog"), QStringLiteral("echo \"out:$LC_ALL\"; echo err >&2; exit 3"));
        // Spaces, a command substitution, quotes, an empty string and a line break would each be
        // altered if a shell read them. The directory's name does the same for the program path.
        const QStringList arguments{QStringLiteral("a b"), QStringLiteral("$(touch x)"), QStringLiteral("'\";|"),
                                    QString(), QStringLiteral("line\nbreak")};
        CommandRunner runner;
        const CommandResult result = runTask(runner.process(echo, arguments));
        // A non-zero exit code is an ordinary result of process(), not an exception.
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.standardOutput, QStringLiteral("out:C.UTF-8\n"));
        QCOMPARE(result.standardError, QStringLiteral("err\n"));
        QCOMPARE(fakes.calls(QStringLiteral("echo prog")), QList<QStringList>{arguments});
        QVERIFY(!QFile::exists(fakes.dir() + QStringLiteral("/x")));
    }

    void runStopsAtTheFirstFailure() {
        QTemporaryDir tmp;
        FakePrograms fakes(tmp.path());
        const QString ok = fakes.add(QStringLiteral("ok"));
        const QString fail = fakes.add(QStringLiteral("fail"), QStringLiteral("exit 1"));
        CommandRunner runner;
        QVERIFY(runTask(runner.run({{ok, {QStringLiteral("1")}}, {ok, {QStringLiteral("2")}}})));
        QVERIFY(!runTask(runner.run({{ok, {QStringLiteral("3")}}, {fail, {}}, {ok, {QStringLiteral("4")}}})));
        QVERIFY(!runTask(runner.run({{tmp.path() + QStringLiteral("/missing"), {}}, {ok, {QStringLiteral("5")}}})));
        // An empty list of commands counts as failure, not as success.
        QVERIFY(!runTask(runner.run({})));
        // Arguments 4 and 5 are absent: nothing after a failed or missing program is started.
        QCOMPARE(fakes.calls(QStringLiteral("ok")),
                 (QList<QStringList>{{QStringLiteral("1")}, {QStringLiteral("2")}, {QStringLiteral("3")}}));
    }

    void startFailuresAndRelativePathsAreErrors() {
        QTemporaryDir tmp;
        FakePrograms fakes(tmp.path());
        const QString slow = fakes.add(QStringLiteral("slow"), QStringLiteral("exec sleep 10"));
        CommandRunner runner(std::chrono::milliseconds(200));
        QVERIFY_THROWS_EXCEPTION(CommandStartError, runTask(runner.process(tmp.path() + QStringLiteral("/missing"), {})));
        // The script would sleep for 10 seconds, so the 200 ms limit set above ends the wait.
        QVERIFY_THROWS_EXCEPTION(CommandStartError, runTask(runner.process(slow, {})));
        // A bare name is refused even though the search path would find it.
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, runTask(runner.process(QStringLiteral("sh"), {})));
    }
};

QTEST_GUILESS_MAIN(CommandRunnerTest)
#include "command_runner_test.moc"
