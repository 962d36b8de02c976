/*
 * Drives the app-wide actions against a recording core and checks the resulting provider state,
 * dialogs and log lines. Each test gets a fresh core and container, and the action reaches both
 * through the providers. The release checker and the URL opener are process-wide hooks, so tests
 * install their own and cleanup takes them out again. Gates and failures set on the core decide
 * when and how it answers, which makes overlapping and failing reads repeatable.
 */
#include "action_test_support.h"
#include "console_capture.h"

#include "providers/actions/common_action.h"

#include <QTest>

namespace {

// Answers the new-version dialog as told and records what it showed.
struct AnsweringDialogs : NoticeRecorder {
    // True stands for the confirm button, false for the cancel button and an empty value for a
    // dialog closed without a choice.
    std::optional<bool> answer;
    QStringList messages;
    std::optional<Dialogs::MessageOptions> options;
    QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions shown) override {
        messages << message;
        options = shown;
        co_return answer;
    }
};

// Release notes with a plain bullet and a changelog in JSON inside an HTML comment. The JSON takes
// precedence, so the bullet must not show. One group has no entries and one has an unknown type,
// to prove that both are dropped.
const QString changelogNotes = QStringLiteral(
    "Notes\n- ignored bullet\n<!-- ostrel:changelog:json\n"
    R"({"schemaVersion": 2, "versions": [{"version": "2.0.0", "tag": "v2.0.0", "groups": [)"
    R"({"type": "feat", "entries": [{"id": "a", "text": "Tray speed title"}]},)"
    R"({"type": "fix", "entries": []},)"
    R"({"type": "mystery", "entries": [{"id": "b", "text": "hidden"}]},)"
    R"({"type": "breaking", "entries": [{"id": "c", "text": "Old profiles dropped"}, {"id": "d", "text": "New port"}]}]}]})"
    "\n-->\n");

} // namespace

class CommonActionTest : public QObject {
    Q_OBJECT

    RecordingCore _core;
    std::unique_ptr<Container> _container;

    CommonAction &action() { return _container->notifier(commonActionProvider); }

private Q_SLOTS:
    void init() {
        // The core is reset before the container is built on it, so no calls, gates or failures
        // carry over from the test before.
        _core = RecordingCore{};
        _container = makeActionContainer(_core);
    }
    void cleanup() {
        // Pending events run while the container still exists, since they may use it. The hooks
        // are cleared afterwards because their lambdas hold references to locals of a test that
        // has ended.
        settleEvents();
        _container.reset();
        setReleaseChecker({});
        setExternalUrlOpener({});
    }

    // Ticks that come while the core has not answered are dropped, not queued.
    void slowCoreGetsOneReadAtATime() {
        // While this future is incomplete the core does not answer, so the first update stays in
        // flight.
        _core.trafficGate = SharedFuture<void>();
        auto first = share(action().updateTraffic());
        // This call and the next finish at once although the gate is shut, because an update
        // already runs. That leaves one pair of reads for three calls.
        runTask(action().updateTraffic());
        runTask(action().updateTraffic());
        QCOMPARE(_core.calls, (QStringList{QStringLiteral("getTraffic 0"), QStringLiteral("getTotalTraffic 0")}));
        _core.trafficGate->complete();
        runTask(awaitShared(first));
        QCOMPARE(_container->read(trafficsProvider).list(), QList<Traffic>{_core.traffic});
        QCOMPARE(_container->read(totalTrafficProvider), _core.totalTraffic);

        // The mark is cleared: the next tick reads again, with the only-proxied setting.
        _core.trafficGate.reset();
        _core.calls.clear();
        _container->notifier(appSettingProvider).update([](const AppSettingProps &p) {
            return p.copyWith([](AppSettingProps &c) { c.onlyStatisticsProxy = true; });
        });
        runTask(action().updateTraffic());
        QCOMPARE(_core.calls, (QStringList{QStringLiteral("getTraffic 1"), QStringLiteral("getTotalTraffic 1")}));
        // The new sample is added to the history, which already holds the one from the gated read.
        QCOMPARE(_container->read(trafficsProvider).size(), 2);
    }

    void oneFailedReadLeavesTheOtherApplied_data() {
        QTest::addColumn<bool>("sampleFails");
        QTest::newRow("sample fails") << true;
        QTest::newRow("totals fail") << false;
    }
    void oneFailedReadLeavesTheOtherApplied() {
        QFETCH(bool, sampleFails);
        (sampleFails ? _core.trafficFailure : _core.totalTrafficFailure) = QStringLiteral("core went quiet");
        ConsoleCapture console;
        runTask(action().updateTraffic());
        // The two reads are applied separately. If the sample fails, the history stays empty but
        // the totals are stored; if the totals fail, one sample is kept and the totals stay at
        // their default. The error goes to the log and is not thrown.
        QCOMPARE(_container->read(trafficsProvider).size(), sampleFails ? 0 : 1);
        QCOMPARE(_container->read(totalTrafficProvider), sampleFails ? _core.totalTraffic : Traffic{});
        QVERIFY(console.contains(QStringLiteral("updateTraffic error: AppException: core went quiet")));
    }

    void modeCyclesAndTrayTitleFlips() {
        QList<Mode> seen;
        for (int i = 0; i < 3; ++i) {
            action().updateMode();
            seen << _container->read(patchDravoConfigProvider).mode;
        }
        // The mode starts at rule, so three steps go through global and direct and return to it.
        QCOMPARE(seen, (QList<Mode>{Mode::global, Mode::direct, Mode::rule}));
        const bool before = _container->read(appSettingProvider).showTrayTitle;
        action().updateSpeedStatistics();
        QCOMPARE(_container->read(appSettingProvider).showTrayTitle, !before);
    }

    // Toggling a running proxy stops it, never as an initialising request: the start-up status
    // step stays pending.
    void toggleStopsARunningProxy() {
        NoticeRecorder notices;
        _container->notifier(initProvider).setValue(true);
        // A run time that holds a value is what marks the proxy as running; stopping empties it.
        _container->notifier(runTimeProvider).setValue(qint64(5000));
        globalState().startupStatusPending = true;
        action().toggleRunning();
        // Read before any events are handled, so the run time must be cleared at once and not by
        // later work.
        QCOMPARE(_container->read(runTimeProvider), std::nullopt);
        settleEvents();
        QVERIFY(globalState().startupStatusPending);
    }

    void releaseCheckOffAsksNothing() {
        int checks = 0;
        // An empty answer means there is no newer release, so the check returns false without a
        // dialog.
        setReleaseChecker([&checks]() -> QCoro::Task<std::optional<Json>> {
            ++checks;
            co_return std::nullopt;
        });
        QCOMPARE(runTask(action().autoCheckUpdate()), false);
        QCOMPARE(checks, 1);
        _container->notifier(appSettingProvider).update([](const AppSettingProps &p) {
            return p.copyWith([](AppSettingProps &c) { c.autoCheckUpdate = false; });
        });
        QCOMPARE(runTask(action().autoCheckUpdate()), false);
        // The count stays at 1: with the setting off, the action returns before it asks the
        // checker.
        QCOMPARE(checks, 1);
    }

    void newVersionDialogAnswers_data() {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("checkStaysOn");
        // Only confirming opens the page and only declining turns the check off. Closing the
        // dialog does neither, so the question can come up again.
        QTest::newRow("download") << std::optional<bool>(true) << true << true;
        QTest::newRow("no longer remind") << std::optional<bool>(false) << false << false;
        QTest::newRow("dismissed") << std::optional<bool>() << false << true;
    }
    void newVersionDialogAnswers() {
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, opened);
        QFETCH(bool, checkStaysOn);
        AnsweringDialogs dialogs;
        dialogs.answer = answer;
        QList<QUrl> openedUrls;
        setExternalUrlOpener([&openedUrls](const QUrl &url) { openedUrls << url; });
        setReleaseChecker([]() -> QCoro::Task<std::optional<Json>> {
            // This body has no changelog JSON, so its bullet lines are used as they are. The tag
            // in the text must stay visible as text and not be read as markup.
            co_return Json{{"tag_name", "v9.9.9"}, {"body", "- <b>Faster</b> start\n- Fixes"}};
        });
        QCOMPARE(runTask(action().autoCheckUpdate()), true);
        // One message in the list also shows that the dialog came up only once. In the text each
        // line ends with a space and a line break, which the runs below no longer have.
        QCOMPARE(dialogs.messages, QStringList{QStringLiteral("v9.9.9 \n\n- <b>Faster</b> start \n- Fixes \n")});
        // The dialog keeps the styles of the notes, each line still plain text.
        const QList<MessageRun> runs{{QStringLiteral("v9.9.9"), QStringLiteral("headlineSmall"), {}},
                                     {QStringLiteral("- <b>Faster</b> start"), QStringLiteral("bodyMedium"), {}},
                                     {QStringLiteral("- Fixes"), QStringLiteral("bodyMedium"), {}}};
        QCOMPARE(dialogs.options->runs, runs);
        QCOMPARE(dialogs.options->title, QStringLiteral("New version found"));
        QCOMPARE(dialogs.options->confirmText, QStringLiteral("Download"));
        QCOMPARE(dialogs.options->cancelText, QStringLiteral("Don't remind me again"));
        // The page opened is the fixed release page and not an address taken from the answer.
        QCOMPARE(openedUrls, opened ? QList<QUrl>{releasePageUrl()} : QList<QUrl>{});
        QCOMPARE(_container->read(appSettingProvider).autoCheckUpdate, checkStaysOn);
    }

    void releaseBodyFromTheChangelog() {
        // Group headings are translated, so English has to be loaded before the span is built.
        loadStartupLocale(QStringLiteral("en"));
        const TextRun span = CommonAction::_releaseSpan(QStringLiteral("v2.0.0"), changelogNotes);
        QCOMPARE(span.text, QStringLiteral("v2.0.0 \n"));
        QCOMPARE(span.style, TextRunStyle::headlineSmall);
        // The groups keep their order from the JSON. Breaking changes get the error colour, while
        // new features get the primary one.
        const QList<TextRun> expected{
            {QStringLiteral("\nNew features\n"), TextRunStyle::labelLarge, ColorSchemeRole::primary, {}},
            {QStringLiteral("• Tray speed title\n"), TextRunStyle::bodyMedium, std::nullopt, {}},
            {QStringLiteral("\nBreaking changes\n"), TextRunStyle::labelLarge, ColorSchemeRole::error, {}},
            {QStringLiteral("• Old profiles dropped\n"), TextRunStyle::bodyMedium, std::nullopt, {}},
            {QStringLiteral("• New port\n"), TextRunStyle::bodyMedium, std::nullopt, {}},
        };
        QCOMPARE(span.children, expected);
        const QList<MessageRun> runs = messageRuns(span);
        // The title and five children make six runs. Run 3 is the second heading, after the title,
        // the first heading and its one entry, and its line breaks have been trimmed.
        QCOMPARE(runs.size(), 6);
        QCOMPARE(runs[3], (MessageRun{QStringLiteral("Breaking changes"), QStringLiteral("labelLarge"), QStringLiteral("error")}));
    }

    void releaseBodyWithoutBullets() {
        // Text without bullets or a changelog adds nothing of its own: only the title line and one
        // more line break remain.
        const TextRun span = CommonAction::_releaseSpan(QStringLiteral("v1"), QStringLiteral("Just words."));
        QCOMPARE(span.plainText(), QStringLiteral("v1 \n\n"));
    }
};

QTEST_GUILESS_MAIN(CommonActionTest)
#include "common_action_test.moc"
