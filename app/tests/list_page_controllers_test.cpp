// The page copies of the bounded lists (follow, pause, resume, filter; rows inserted and dropped
// without a reset), the throttled and foreground-only updates, the connections page's reads and
// closes, the log export, and what a connection row and its details show.
#include "task_test_support.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "common/common_print.h"
#include "common/date_time_ext.h"
#include "profile_and_network/picker.h"
#include "l10n/app_localizations.h"
#include "providers/core_handler.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "ui/views/connections/list_page_controllers.h"
#include "ui/views/logs/log_list_controller.h"
#include "ui/views/connections/tracker_info_view.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds a TCP record to host "<id>.example", port 443. The start is a fixed time plus startSecs,
// so records made with the defaults tie on traffic and start and differ by id and host.
TrackerInfo info(const QString &id, qint64 traffic = 0, qint64 startSecs = 0) {
    TrackerInfo i;
    i.id = id;
    i.download = traffic;
    i.start = QDateTime::fromSecsSinceEpoch(1700000000 + startSecs, Qt::UTC);
    i.metadata.network = QStringLiteral("tcp");
    i.metadata.host = id + QStringLiteral(".example");
    i.metadata.destinationPort = QStringLiteral("443");
    i.chains = {QStringLiteral("DIRECT")};
    return i;
}

Log line(const QString &payload, LogLevel level = LogLevel::info) { return Log{.logLevel = level, .payload = payload}; }

QStringList payloads(const LiveList<Log> &list) {
    QStringList out;
    for (const auto &e : list.shown())
        out << e.value.payload;
    return out;
}

// append() hands back the new list, so its result is assigned each time. The list comes in by
// value, and callers must assign the return value to see the added lines.
FixedList<Log> appended(FixedList<Log> list, std::initializer_list<const char *> payloads) {
    for (const char *p : payloads)
        list = list.append(line(QString::fromLatin1(p)));
    return list;
}

// A core that answers the connection calls from a list and records the closes.
class ConnectionsCore : public CoreHandler {
public:
    // What the next getConnections() answers. Both close calls edit it, so a read after a close no
    // longer returns the closed entries.
    QList<TrackerInfo> connections;
    QStringList closed;
    // While set, getConnections() throws with this text instead of answering; reset it to make
    // reads work again.
    std::optional<QString> failure;

    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return {}; }
    QCoro::Task<QList<TrackerInfo>> getConnections() override {
        if (failure)
            throw AppException(*failure);
        co_return connections;
    }
    QCoro::Task<> closeConnection(QString id) override {
        // The id is recorded before the removal and whether or not a connection has it, so the
        // list shows what was asked for.
        closed << id;
        connections.removeIf([&](const TrackerInfo &i) { return i.id == id; });
        co_return;
    }
    QCoro::Task<> closeConnections() override {
        // "*" stands for one close-all call, which keeps it apart from closes by id in the same
        // list.
        closed << QStringLiteral("*");
        connections.clear();
        co_return;
    }
};

// Keeps each message as "title: message", with an empty title when none is given, and confirms at
// once so that the awaiting code runs on.
struct RecordingDialogs : Dialogs {
    QStringList messages;
    QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions options) override {
        messages << options.title.value_or(QString()) + QStringLiteral(": ") + message;
        co_return true;
    }
};

// An unset path acts as a cancelled save dialog. A set path is only returned as a URL: the bytes
// are not written here, so a file found afterwards was written by the code under test.
struct ChosenFileDialogs : FileDialogs {
    std::optional<QString> chosen;
    QCoro::Task<std::optional<QString>> openFile(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> openImage(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString, QByteArray) override {
        if (!chosen)
            co_return std::nullopt;
        co_return QUrl::fromLocalFile(*chosen);
    }
};

} // namespace

class ListPageControllersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function, so the controllers built inside a test already find the fake
    // clock, and their delays pass only when the test advances it.
    void init() { setAppClock(&_clock); }
    void cleanup() { setAppClock(nullptr); }

    // Following replaces, paused keeps the head and appends up to the limit, resume jumps, an
    // emptied or replaced list is handled as a list without the shown entries.
    void liveListFollowsPausesAndResumes() {
        // The source holds 3 entries and the page 4. The different limits show which of the two
        // cut a list.
        FixedList<Log> source(3);
        LiveList<Log> live(4);
        source = appended(source, {"a", "b", "c"});
        live.set(source);
        QCOMPARE(payloads(live), QStringList({"a", "b", "c"}));

        source = appended(source, {"d"});
        live.set(source);
        QCOMPARE(payloads(live), QStringList({"b", "c", "d"}));

        live.pause();
        source = appended(source, {"e", "f"});
        live.set(source);
        // The source now holds d, e, f. The shown b, c, d stay, e and f would follow, and the
        // limit of 4 cuts f.
        QCOMPARE(payloads(live), QStringList({"b", "c", "d", "e"})); // head kept, cut at the limit of 4

        // Takes the source as it stands, so b and c, long gone from it, disappear and the cut f
        // shows up.
        live.resume(source);
        QCOMPARE(payloads(live), QStringList({"d", "e", "f"}));

        // A new storage while paused: the new list's first entry is not shown, so all stay.
        live.pause();
        FixedList<Log> replaced = appended(FixedList<Log>(3), {"x"});
        live.set(replaced);
        QCOMPARE(payloads(live), QStringList({"d", "e", "f", "x"}));
        // Equal lines are still different entries.
        replaced = appended(replaced, {"x"});
        live.resume(replaced);
        QCOMPARE(payloads(live), QStringList({"x", "x"}));
        // An emptied list empties the page.
        live.set(FixedList<Log>(3));
        QCOMPARE(payloads(live), QStringList());
    }

    // The incrementally filtered rows equal the rows filtered from scratch, and the model sees
    // only front removals and end insertions for updates, a reset for a new filter.
    void modelMovesByRowsAndResetsOnlyForAFilter() {
        Container container;
        LogListController controller;
        controller.attach(container);
        QAbstractItemModel *model = controller.model();
        // The spies start after attach(), so whatever it does to the model is not counted.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);

        Logs &logs = container.notifier(logsProvider);
        for (int i = 0; i < runtime_limits::maxLogs + 10; ++i)
            logs.add(line(QStringLiteral("line %1").arg(i), i % 3 == 0 ? LogLevel::warning : LogLevel::info));
        _clock.advance(300ms);
        QCOMPARE(controller.count(), runtime_limits::maxLogs);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(model->index(0, 0).data(Qt::UserRole + 1).toString(), QStringLiteral("line 10"));

        // No payload contains "warning", so the keyword has to match the level of a line.
        controller.updateKeywords({QStringLiteral("warning")});
        QCOMPARE(resets.size(), 1);
        const int warnings = controller.count();
        inserted.clear();
        removed.clear();
        for (int i = 0; i < 6; ++i)
            logs.add(line(QStringLiteral("more %1").arg(i), i % 2 == 0 ? LogLevel::warning : LogLevel::info));
        _clock.advance(300ms);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 1);

        LogsState state{.logs = container.read(logsProvider).list(), .keywords = {QStringLiteral("warning")}};
        const QList<Log> expected = LogsStateExt::list(state);
        QCOMPARE(controller.count(), expected.size());
        QVERIFY(controller.count() != warnings);
        for (int row = 0; row < expected.size(); ++row)
            QCOMPARE(model->index(row, 0).data(Qt::UserRole + 1).toString(), expected[row].payload);
    }

    // Copies are made at most once per 300 ms, only while active; turning active catches up.
    void updatesAreThrottledAndForegroundOnly() {
        Container container;
        TrackerInfoListController controller;
        Requests &requests = container.notifier(requestsProvider);
        requests.addRequest(info(QStringLiteral("a")));
        controller.attach(container);
        QCOMPARE(controller.count(), 1); // the current history when the page opens

        requests.addRequest(info(QStringLiteral("b")));
        requests.addRequest(info(QStringLiteral("c")));
        QCOMPARE(controller.count(), 1);
        // Both requests wait for one shared copy. Nothing may show at 299 ms, and the next
        // millisecond brings both, taking the count from 1 to 3.
        _clock.advance(299ms);
        QCOMPARE(controller.count(), 1);
        _clock.advance(1ms);
        QCOMPARE(controller.count(), 3);

        // Even a full second brings nothing while inactive. Turning active copies at once, with no
        // step of the clock between the call and the check.
        controller.setActive(false);
        requests.addRequest(info(QStringLiteral("d")));
        _clock.advance(1s);
        QCOMPARE(controller.count(), 3);
        controller.setActive(true);
        QCOMPARE(controller.count(), 4);

        // Paused: new requests are appended below the kept rows; the label follows the row.
        controller.setAutoScrollToEnd();
        // Starts an hour after the others, so its label can be told from theirs.
        requests.addRequest(info(QStringLiteral("e"), 0, 3600));
        _clock.advance(300ms);
        QCOMPARE(controller.count(), 5);
        QCOMPARE(controller.labelAt(1.0), DateTimeExtension::showFull(info(QString(), 0, 3600).start));
        // Position 1.0 gives the last of the five rows. Position 0.4 falls on an earlier one, and
        // the first four share one start time, so the expected label is the same for each of them.
        QCOMPARE(controller.labelAt(0.4), DateTimeExtension::showFull(info(QString()).start));
        // setAutoScrollToEnd() above switched following off, whatever its name suggests;
        // resumeAutoScrollToEnd() switches it on again.
        QVERIFY(!controller.autoScrollToEnd());
        controller.resumeAutoScrollToEnd();
        QVERIFY(controller.autoScrollToEnd());

        // A page gone before its throttled copy: nothing runs on it.
        auto *gone = new TrackerInfoListController;
        gone->attach(container);
        // Leaves a copy pending for the page that is deleted next. No check follows: the test
        // passes if advancing the clock past 300 ms does not touch the deleted object.
        requests.addRequest(info(QStringLiteral("f")));
        delete gone;
        _clock.advance(300ms);
    }

    // The texts of a row and its details.
    void rowAndDetailTexts_data() {
        QTest::addColumn<TrackerInfo>("record");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("rows");

        // Without a host the title falls back to the destination IP and the Host row is left out.
        // The uid 501 follows the process in brackets, the rule stands alone, and the source shows
        // no colon because it has no port.
        TrackerInfo noHost = info(QStringLiteral("1"));
        noHost.metadata.host.clear();
        noHost.metadata.destinationIP = QStringLiteral("10.0.0.1");
        noHost.metadata.sourceIP = QStringLiteral("127.0.0.1");
        noHost.metadata.process = QStringLiteral("curl");
        noHost.metadata.uid = 501;
        noHost.rule = QStringLiteral("MATCH");
        QTest::newRow("no host, uid, rule without payload, source without port")
            << noHost << QStringLiteral("tcp://10.0.0.1:443")
            << QStringList{"Network type=tcp", "Process=curl(501)", "Rule=MATCH", "Source=127.0.0.1",
                           "Destination=10.0.0.1:443"};

        // With both known, the title joins host and IP by a slash, while the Destination row shows
        // the IP alone. The uid stays 0 and is not printed, so the row reads "curl" and not
        // "curl(0)".
        TrackerInfo both = info(QStringLiteral("2"));
        both.metadata.destinationIP = QStringLiteral("93.184.216.34");
        both.metadata.sourcePort = QStringLiteral("5000"); // no source IP: no row
        both.metadata.process = QStringLiteral("curl");
        both.metadata.dnsMode = DnsMode::fakeIp;
        both.rule = QStringLiteral("DOMAIN-SUFFIX");
        both.rulePayload = QStringLiteral("example");
        both.metadata.destinationGeoIP = {QStringLiteral("US"), QStringLiteral("CA")};
        QTest::newRow("host and IP, uid 0, rule with payload")
            << both << QStringLiteral("tcp://2.example/93.184.216.34:443")
            << QStringList{"Network type=tcp", "Process=curl", "Rule=DOMAIN-SUFFIX(example)", "Host=2.example",
                           "Destination=93.184.216.34:443", "Destination GeoIP=US CA", "DNS mode=fakeIp"};
    }
    void rowAndDetailTexts() {
        QFETCH(TrackerInfo, record);
        QFETCH(QString, title);
        QFETCH(QStringList, rows);
        QCOMPARE(TrackerInfoExt::desc(record), title);
        QStringList shown;
        // The rows of all sections are joined into one list, so the expected lists also fix the
        // order across sections. Creation time and the two traffic rows are skipped and not
        // covered here.
        for (const auto &section : TrackerInfoView::detailSections(record, AppLocalizations::instance()))
            for (const auto &row : section.rows)
                if (row.label != u"Creation time" && row.label != u"Upload" && row.label != u"Download")
                    shown << row.label + QLatin1Char('=') + row.value;
        QCOMPARE(shown, rows);
    }

    // Sorted by traffic, then newest start, then id; searched by network and chain keywords; a
    // failed read keeps the list and logs; a stale poll is dropped; closes reach the core.
    void connectionsPage() {
        ConnectionsCore core;
        Container container({coreHandlerProvider.seed(&core)});
        ConnectionListController controller;
        controller.setContainer(&container);
        TrackerInfo udp = info(QStringLiteral("u"), 100, 5);
        udp.metadata.network = QStringLiteral("udp");
        udp.chains = {QStringLiteral("Pick"), QStringLiteral("Up")};
        // "big" leads with 900. The other four tie at 100: "old" started at second 1 and goes
        // last, while a, b and u share second 5 and are ordered by id.
        core.connections = {info(QStringLiteral("b"), 100, 5), info(QStringLiteral("old"), 100, 1), udp,
                            info(QStringLiteral("a"), 100, 5), info(QStringLiteral("big"), 900, 0)};
        runTask(controller.refresh());
        // Reads shown() anew on every call, so it reflects the search and keywords in force at
        // that moment.
        const auto ids = [&] {
            QStringList out;
            for (const TrackerInfo &i : controller.shown())
                out << i.id;
            return out;
        };
        QCOMPARE(ids(), QStringList({"big", "a", "b", "u", "old"}));

        controller.search(QStringLiteral("tcp"));
        QCOMPARE(ids(), QStringList({"big", "a", "b", "old"}));
        // The search is cleared before the keyword is set. With "tcp" still active, "Pick" would
        // match nothing, since its only record is the UDP one.
        controller.search(QString());
        controller.updateKeywords({QStringLiteral("Pick")});
        QCOMPARE(ids(), QStringList({"u"}));
        controller.updateKeywords({});

        QStringList logged;
        // The callback writes to a local list by reference, so it is taken off again right after
        // the refresh, before that list goes away.
        commonPrint().setConsole([&](const QString &text) { logged << text; });
        core.failure = QStringLiteral("no core");
        runTask(controller.refresh());
        commonPrint().setConsole({});
        QCOMPARE(ids().size(), 5);
        QVERIFY2(logged.join('\n').contains(QRegularExpression(QStringLiteral("updateConnections error: .*no core"))),
                 qPrintable(logged.join('\n')));
        core.failure.reset();

        // The core is emptied first, so a result that was applied would show as 0 rows. The
        // callback answers false, which marks the read as out of date, and the five old rows stay.
        core.connections.clear();
        runTask(controller.refresh([] { return false; }));
        QCOMPARE(ids().size(), 5);

        core.connections = {info(QStringLiteral("x")), info(QStringLiteral("y"))};
        // The page still shows the five earlier rows at this point. Ending up with just "y" takes
        // a new read from the core after the close; removing "x" from the shown rows would not be
        // enough.
        runTask(controller.closeOne(QStringLiteral("x")));
        QCOMPARE(ids(), QStringList({"y"}));
        runTask(controller.closeAll());
        // Closing all sends one call to the core, not one per connection: "y" does not appear.
        QCOMPARE(core.closed, QStringList({"x", "*"}));
        QCOMPARE(controller.count(), 0);
    }

    // The export writes the chosen file and says so; a cancelled dialog says nothing.
    void exportLogsThroughTheSaveDialog() {
        QTemporaryDir dir;
        // Puts the home, temporary and cache directories of the app below the test's own
        // directory, which is removed with it.
        setDirectoryQueries(DirectoryQueries{[&] { return dir.filePath(QStringLiteral("home")); },
                                             [&] { return dir.filePath(QStringLiteral("tmp")); },
                                             [&] { return dir.filePath(QStringLiteral("cache")); }, {}, {}});
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
        Container container;
        container.notifier(logsProvider).add(line(QStringLiteral("kept line")));
        RecordingDialogs dialogs;
        globalState().setDialogs(&dialogs);
        ChosenFileDialogs files;
        picker().setDialogs(&files);
        // globalState() and picker() keep pointers to the two local dialogs. The guard is declared
        // after both, so it runs before they are destroyed, also when a failed QVERIFY leaves the
        // function early.
        const auto restore = qScopeGuard([] {
            globalState().setDialogs(nullptr);
            picker().setDialogs(nullptr);
        });
        LogListController controller;
        controller.attach(container);

        // No path is chosen yet, so the dialog counts as cancelled and the task gives false.
        QVERIFY(!runTask(controller.exportLogsTask()));
        QCOMPARE(dialogs.messages, QStringList());

        files.chosen = dir.filePath(QStringLiteral("saved.log"));
        QVERIFY(runTask(controller.exportLogsTask()));
        QFile saved(*files.chosen);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("kept line"));
        QCOMPARE(dialogs.messages, QStringList({QStringLiteral("Tip: Export successful")}));
    }

private:
    // One clock serves all tests and its time runs on from one to the next, so tests rely on the
    // steps they advance and not on an absolute time.
    FakeClock _clock;
};

QTEST_GUILESS_MAIN(ListPageControllersTest)
#include "list_page_controllers_test.moc"
