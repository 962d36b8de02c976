/*
 * Drives the core controller through a real CoreService, replacing just its two ends: a fake
 * channel that answers requests from a table and records them, and a lifecycle rig that the tests
 * connect, advance and break by hand. A test usually fills the table, starts an operation with
 * run(), then compares the outcome with the recorded request. An unlisted method gets no answer,
 * which lets the same setup cover both silence and success. The remaining tests cover files
 * prepared on disk, crash events, closing, and the log of connected peers.
 */
#include "core_test_support.h"

#include "common/app_path.h"
#include "core/connected_peer_log.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;
using coretest::ConsoleCapture;
using coretest::LifecycleRig;

namespace {

// A request client answering from a table, recording every request.
class FakeChannel final : public CoreRpcChannel {
public:
    // One request as the channel received it. The timeout is empty when the controller asked for
    // none.
    struct Call {
        CoreMethod method;
        Json arguments;
        std::optional<std::chrono::milliseconds> timeout;
    };
    using Answer = std::function<std::optional<Json>(const Json &arguments)>;

    std::vector<Call> calls;
    // A method missing here gets no answer at all, which is not the same as answering with a JSON
    // null.
    std::map<CoreMethod, Answer> answers;
    // Checked before answers, so a test can make a method fail without removing its earlier
    // answer.
    std::map<CoreMethod, std::exception_ptr> errors;
    int closes = 0;
    // Runs inside close(), so a test can look at the state of other objects at that very moment.
    std::function<void()> onClose;

    // The lambda keeps its own copy of the value, so the same answer can be given to any number of
    // requests.
    void answer(CoreMethod method, Json value) {
        answers[method] = [value](const Json &) { return std::optional<Json>(value); };
    }

    QCoro::Task<std::optional<Json>> invoke(CoreMethod method, Json arguments,
                                            std::optional<std::chrono::milliseconds> timeout) override {
        // Recorded before the outcome is chosen, so requests that fail or get no answer are
        // counted too.
        calls.push_back({method, arguments, timeout});
        // Thrown inside the coroutine, the exception is kept in the task and reaches whoever
        // awaits it.
        if (const auto it = errors.find(method); it != errors.end())
            std::rethrow_exception(it->second);
        if (const auto it = answers.find(method); it != answers.end())
            co_return it->second(arguments);
        co_return std::nullopt;
    }
    // The returned future is already complete, so closing the channel adds no wait of its own.
    SharedFuture<> close() override {
        ++closes;
        if (onClose)
            onClose();
        SharedFuture<> done;
        done.complete();
        return done;
    }
};

// Members are built in the order they are declared, and later ones use earlier ones: the paths
// read root, the service takes the rig's lifecycle, the channel and the events, and the controller
// takes the service and the paths. Reordering them would pass unbuilt objects on.
struct Fixture {
    QTemporaryDir root;
    AppPath paths{DirectoryQueries{
        [this] { return root.filePath(QStringLiteral("home")); },
        [this] { return root.filePath(QStringLiteral("tmp")); },
        [this] { return root.filePath(QStringLiteral("cache")); },
        {},
    }};
    LifecycleRig rig;
    CoreEventManager events;
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<CoreService> service = std::make_shared<CoreService>(rig.lifecycle, channel, events);
    CoreController controller{*service, paths};
    QString resources = root.filePath(QStringLiteral("resources"));

    // Puts a resource file in place for every name the controller knows. Each content names its
    // file, for example "shipped ASN.mmdb", so a test can tell a copied file from one the user
    // already had.
    Fixture() {
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        QDir().mkpath(resources);
        for (const char *name : CoreController::geoFileNames)
            writeFile(resources + QLatin1Char('/') + QLatin1String(name), QByteArray("shipped ") + name);
        controller.setGeoResourceDir(resources);
    }
    // QVERIFY returns from the function it stands in, so a failed open marks the test as failed
    // but does not stop the caller.
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Needs at least one recorded request, as back() on an empty vector is undefined.
    const FakeChannel::Call &lastCall() const { return channel->calls.back(); }
    // The text keeps the keys in the order they were inserted, not sorted, so expected strings
    // such as {"providerName":"prov","data":"data"} fix the order as well as the values.
    QString lastArguments() const { return QString::fromStdString(lastCall().arguments.dump()); }
};

// Starts the operation and lets pending work run, but does not insist that it finished: an
// operation that waits for a gate or a connection comes back unfinished. T has to be named by the
// caller, since it cannot be deduced.
template <typename T, typename Awaitable>
std::shared_ptr<test::Outcome<T>> run(Awaitable awaitable) {
    auto outcome = test::start<T>(std::move(awaitable));
    test::drain();
    return outcome;
}

// The marker keeps a file that is absent apart from one that is empty.
QString readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

struct CrashListener final : CoreEventListener {
    QStringList crashes;
    void onDelay(const Delay &) override {}
    void onLog(const Log &) override {}
    void onRequest(const TrackerInfo &) override {}
    void onLoaded(const QString &) override {}
    void onCrash(const QString &message) override { crashes << message; }
    void onGeoUpdate(const QString &, bool, bool, const std::optional<QString> &) override {}
};

} // namespace

// There is no init or cleanup: each test that needs the controller builds its own Fixture on the
// stack, so no recorded call or file carries over.
class CoreControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every operation here reports its result as a text, where an empty one means success. Each
    // goes through the same four situations: no answer, an error text, an empty text and a value
    // of the wrong type.
    void messageOperationsSendTheirArgumentsAndFailWithoutAnAnswer() {
        Fixture f;
        // The call is a function because each round needs a new task. A null arguments field means
        // that the sent text is not compared.
        struct Case {
            std::function<QCoro::Task<QString>()> call;
            CoreMethod method;
            const char *arguments;
        };
        const std::vector<Case> cases{
            {[&] { return f.controller.validateConfig(QStringLiteral("/p/c.yaml")); }, CoreMethod::validateConfig, R"("/p/c.yaml")"},
            {[&] { return f.controller.updateConfig(UpdateParams{.mixedPort = 7891}); }, CoreMethod::updateConfig, nullptr},
            {[&] { return f.controller.setupConfig(SetupParams{.testUrl = QStringLiteral("u")}); }, CoreMethod::setupConfig,
             R"({"selected-map":{},"test-url":"u"})"},
            {[&] { return f.controller.updateExternalProvider(QStringLiteral("prov")); }, CoreMethod::updateExternalProvider, R"("prov")"},
            {[&] { return f.controller.sideLoadExternalProvider(QStringLiteral("prov"), QStringLiteral("data")); },
             CoreMethod::sideLoadExternalProvider, R"({"providerName":"prov","data":"data"})"},
            {[&] { return f.controller.updateGeoData(Json{{"geo-type", "MMDB"}}); }, CoreMethod::updateGeoData, R"({"geo-type":"MMDB"})"},
            {[&] { return f.controller.changeProxy(ChangeProxyParams{QStringLiteral("G"), QStringLiteral("P")}); },
             CoreMethod::changeProxy, R"({"group-name":"G","proxy-name":"P"})"},
            {[&] { return f.controller.clearEffect(42); }, CoreMethod::clearEffect, "42"},
        };
        for (const Case &c : cases) {
            // Nothing is in the table for this method yet, so silence must surface as an exception
            // naming the method.
            auto silent = run<QString>(c.call());
            QCOMPARE(silent->errorText(), QStringLiteral("CoreMethodException(no_response, Core did not answer %1, null)")
                                              .arg(enumName(c.method)));
            QCOMPARE(f.lastCall().method, c.method);
            if (c.arguments)
                QCOMPARE(f.lastArguments(), QString::fromLatin1(c.arguments));
            // No timeout is passed for these operations, unlike for the delay test.
            QVERIFY(!f.lastCall().timeout);
            f.channel->answer(c.method, Json("bad config"));
            QCOMPARE(*run<QString>(c.call())->value, QStringLiteral("bad config"));
            f.channel->answer(c.method, Json(""));
            QCOMPARE(*run<QString>(c.call())->value, QString());
            // Null or any other value is no text: never an empty text, that is success.
            for (const Json &wrong : {Json(nullptr), Json(0), Json(false), Json::object(), Json::array({""})}) {
                // The last value is an array holding an empty text, which must not pass for the
                // empty text itself. The error ends with the JSON type, so 0 gives "number" and
                // false gives "boolean".
                f.channel->answer(c.method, wrong);
                QCOMPARE(run<QString>(c.call())->errorText(),
                         QStringLiteral("CoreMethodException(invalid_response, Core answered %1 with a value that is not a text, %2)")
                             .arg(enumName(c.method), QString::fromLatin1(wrong.type_name())));
            }
        }
        // Makes up for the update case left uncompared in the table: it is enough that the port is
        // among the arguments.
        const auto update = std::find_if(f.channel->calls.cbegin(), f.channel->calls.cend(),
                                         [](const FakeChannel::Call &call) { return call.method == CoreMethod::updateConfig; });
        QVERIFY(update != f.channel->calls.cend() && update->arguments.contains("mixed-port"));
    }

    // For plain queries silence is not an error: it reads as false, 0, an empty list or no value.
    // The first half runs with an empty table, the second with answers.
    void answersAndWhatStandsForNoAnswer() {
        Fixture f;
        QCOMPARE(*run<bool>(f.controller.isInit())->value, false);
        QCOMPARE(*run<bool>(f.controller.stopListener())->value, false);
        QCOMPARE(*run<qint64>(f.controller.getMemory())->value, 0);
        QCOMPARE(*run<Traffic>(f.controller.getTraffic(true))->value, Traffic{});
        QCOMPARE(f.lastArguments(), QStringLiteral("true"));
        QCOMPARE(*run<Traffic>(f.controller.getTotalTraffic(false))->value, Traffic{});
        QVERIFY(run<QList<TrackerInfo>>(f.controller.getConnections())->value->isEmpty());
        QVERIFY(run<QList<ExternalProvider>>(f.controller.getExternalProviders())->value->isEmpty());
        QCOMPARE(*run<std::optional<ExternalProvider>>(f.controller.getExternalProvider(QStringLiteral("p")))->value, std::nullopt);
        QVERIFY(run<QList<Group>>(f.controller.getProxiesGroups(ProxiesSortType::none, {}, {}, QString()))->value->isEmpty());
        // The configuration is the exception, since nothing harmless could stand in for it: a
        // missing one is reported as an error.
        QCOMPARE(run<Json>(f.controller.getConfig(5))->errorText(),
                 QStringLiteral("CoreMethodException(empty_result, Core returned an empty config result, null)"));
        // The id is turned into the profile's path before it is sent, and quoted because the
        // argument is a JSON text.
        QCOMPARE(f.lastArguments(), QStringLiteral("\"%1\"").arg(f.paths.getProfilePath(5)));

        f.channel->answer(CoreMethod::getIsInit, Json(true));
        f.channel->answer(CoreMethod::getMemory, Json(123456));
        f.channel->answer(CoreMethod::getTraffic, Json{{"up", 10}, {"down", 20}});
        QCOMPARE(*run<bool>(f.controller.isInit())->value, true);
        QCOMPARE(*run<qint64>(f.controller.getMemory())->value, 123456);
        QCOMPARE(*run<Traffic>(f.controller.getTraffic(true))->value, (Traffic{.up = 10, .down = 20}));
    }

    void delayTestWaitsThirtySeconds() {
        Fixture f;
        QCOMPARE(*run<std::optional<Delay>>(f.controller.getDelay(QStringLiteral("http://t"), QStringLiteral("P")))->value,
                 std::nullopt);
        // Two separate limits apply: the 8000 ms travel to the core as an argument, while the 30
        // seconds below limit how long the channel waits for the reply.
        QCOMPARE(f.lastArguments(), QStringLiteral("{\"proxy-name\":\"P\",\"timeout\":8000,\"test-url\":\"http://t\"}"));
        QCOMPARE(f.lastCall().timeout, std::optional<std::chrono::milliseconds>(30s));
        f.channel->answer(CoreMethod::asyncTestDelay, Json{{"name", "P"}, {"url", "http://t"}, {"value", 88}});
        const auto delay = *run<std::optional<Delay>>(f.controller.getDelay(QStringLiteral("http://t"), QStringLiteral("P")))->value;
        QCOMPARE(delay->value, std::optional<qint64>(88));
    }

    void listsSkipEntriesThatAreNotMaps() {
        Fixture f;
        const Json connection = Json::parse(R"({"id":"c1","start":"2024-01-01T00:00:00Z","metadata":{},"chains":["DIRECT"],
                                               "rule":"MATCH","rulePayload":""})");
        // Four entries, of which the number and the text are skipped, leave two connections.
        f.channel->answer(CoreMethod::getConnections, Json{{"connections", Json::array({connection, 3, "x", connection})}});
        const auto connections = *run<QList<TrackerInfo>>(f.controller.getConnections())->value;
        QCOMPARE(connections.size(), 2);
        QCOMPARE(connections[0].id, QStringLiteral("c1"));
        // A null in place of the list counts as an empty list.
        f.channel->answer(CoreMethod::getConnections, Json{{"connections", nullptr}});
        QVERIFY(run<QList<TrackerInfo>>(f.controller.getConnections())->value->isEmpty());

        const Json provider = Json::parse(R"({"name":"p","type":"Proxy","count":2,"vehicle-type":"HTTP",
                                             "update-at":"2024-01-01T00:00:00Z"})");
        // The null between the two providers is dropped without losing the one after it.
        f.channel->answer(CoreMethod::getExternalProviders, Json::array({provider, nullptr, provider}));
        QCOMPARE(run<QList<ExternalProvider>>(f.controller.getExternalProviders())->value->size(), 2);
    }

    void configRulesMoveToTheEnd() {
        Fixture f;
        // The value under "rule" comes back under "rules", placed after "b" although it stood
        // before it in the answer.
        f.channel->answer(CoreMethod::getConfig, Json::parse(R"({"a":1,"rule":["MATCH,DIRECT"],"b":2})"));
        QCOMPARE(QString::fromStdString(run<Json>(f.controller.getConfig(1))->value->dump()),
                 QStringLiteral(R"({"a":1,"b":2,"rules":["MATCH,DIRECT"]})"));
        // Here there is no "rule", so "rules" becomes null whatever it held. It keeps its place in
        // front, because the key already existed.
        f.channel->answer(CoreMethod::getConfig, Json::parse(R"({"rules":"kept?","a":1})"));
        QCOMPARE(QString::fromStdString(run<Json>(f.controller.getConfig(1))->value->dump()),
                 QStringLiteral(R"({"rules":null,"a":1})"));
    }

    void proxiesBecomeViewGroups() {
        Fixture f;
        // G lists b, A and a name that has no entry, while the top-level list holds G and A.
        f.channel->answer(CoreMethod::getProxies, Json::parse(R"({
            "proxies": {"G": {"name":"G","type":"Selector","all":["b","A","missing"],"now":"b"},
                        "A": {"name":"A","type":"Direct"}, "b": {"name":"b","type":"Reject"}},
            "all": ["G", "A"]})"));
        // Waits for the outcome instead of letting pending work run once as run() does.
        auto outcome = test::await<QList<Group>>(f.controller.getProxiesGroups(ProxiesSortType::name, {}, {}, QString()));
        QVERIFY2(outcome->value, qPrintable(outcome->errorText()));
        const QList<Group> groups = *outcome->value;
        // A appears in the top-level list but has no members of its own, so it does not become a
        // group.
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].name, QStringLiteral("G"));
        // The unknown member is left out, and sorting by name puts A before b although the core
        // listed b first.
        QCOMPARE(groups[0].all.size(), 2);
        QCOMPARE(groups[0].all[0].name, QStringLiteral("A"));
    }

    // Only true is a success. Both silence and false become exceptions, with different codes, so a
    // caller need not check the returned value.
    void startListenerFalseIsAFailure() {
        Fixture f;
        QCOMPARE(run<bool>(f.controller.startListener())->errorText(),
                 QStringLiteral("CoreMethodException(no_response, Core did not answer startListener, null)"));
        f.channel->answer(CoreMethod::startListener, Json(false));
        QCOMPARE(run<bool>(f.controller.startListener())->errorText(),
                 QStringLiteral("CoreMethodException(listener_failed, Core could not start its listeners, null)"));
        f.channel->answer(CoreMethod::startListener, Json(true));
        QCOMPARE(*run<bool>(f.controller.startListener())->value, true);
    }

    void requestsSentWithoutWaitingLogTheirFailure() {
        Fixture f;
        ConsoleCapture console;
        // Only the second of the three requests fails, which shows that a failure neither reaches
        // the caller nor keeps the next request from being sent.
        f.channel->errors[CoreMethod::startLog] =
            std::make_exception_ptr(CoreMethodException(QStringLiteral("transport_error"), QStringLiteral("gone")));
        // These calls return nothing to await, so the drain below is what gives the requests time
        // to finish.
        f.controller.resetTraffic();
        f.controller.startLog();
        f.controller.stopLog();
        test::drain();
        QCOMPARE(f.channel->calls.size(), std::size_t(3));
        QCOMPARE(f.channel->calls[0].method, CoreMethod::resetTraffic);
        QVERIFY(console.anyContains(QStringLiteral("startLog failed: CoreMethodException(transport_error, gone, null)")));
    }

    void setupWithAnOperationAlongside() {
        Fixture f;
        f.channel->answer(CoreMethod::setupConfig, Json(""));
        SharedFuture<> gate;
        bool ran = false;
        // A coroutine lambda reads its captures from the closure object, so the closure has to
        // stay alive until the gate opens and the lambda resumes.
        auto setup = run<QString>(f.controller.setupConfig(SetupParams{}, [&]() -> QCoro::Task<> {
            ran = true;
            co_await gate;
        }));
        QVERIFY(ran && !setup->done); // both run at once; the answer waits for the other
        gate.complete();
        test::drain();
        QCOMPARE(*setup->value, QString());

        // The empty answer set earlier is still in the table, but the error takes precedence.
        f.channel->errors[CoreMethod::setupConfig] =
            std::make_exception_ptr(CoreMethodException(QStringLiteral("bad"), QStringLiteral("setup broke")));
        // When one side fails, its error comes through unchanged. When both fail, the next case
        // expects a combined error that lists the setup first.
        auto one = run<QString>(f.controller.setupConfig(SetupParams{}, []() -> QCoro::Task<> { co_return; }));
        QCOMPARE(one->errorText(), QStringLiteral("CoreMethodException(bad, setup broke, null)"));
        auto both = run<QString>(f.controller.setupConfig(SetupParams{}, []() -> QCoro::Task<> {
            throw MessageException(QStringLiteral("listeners broke"));
            // Not reached, but the keyword makes the lambda a coroutine: the exception then
            // travels in the task instead of leaving the call directly.
            co_return;
        }));
        QCOMPARE(both->errorText(),
                 QStringLiteral("ParallelWaitError(2 errors): CoreMethodException(bad, setup broke, null); listeners broke"));
    }

    void configTextIsCheckedThroughAPrivateTemporaryFile() {
        Fixture f;
        QString seenPath, seenText;
        QFileDevice::Permissions seenMode;
        // Path, content and permissions are read while the request is being answered, because the
        // file is gone once the call returns.
        f.channel->answers[CoreMethod::validateConfig] = [&](const Json &arguments) -> std::optional<Json> {
            seenPath = QString::fromStdString(arguments.get<std::string>());
            seenText = readFile(seenPath);
            seenMode = QFile::permissions(seenPath);
            return Json("invalid rule");
        };
        QCOMPARE(*run<QString>(f.controller.validateConfigWithData(QStringLiteral("mixed-port: 1 # é")))->value,
                 QStringLiteral("invalid rule"));
        // The accented letter shows that the text is written as UTF-8.
        QCOMPARE(seenText, QStringLiteral("mixed-port: 1 # é"));
        QCOMPARE(QFileInfo(seenPath).absolutePath(), f.paths.privateDirPath());
        // The mask covers the read, write and execute bits of group and others. None may be set,
        // since a configuration can hold private data.
        QCOMPARE(seenMode & 0x0077, QFileDevice::Permissions());
        QVERIFY(!QFileInfo::exists(seenPath));

        f.channel->errors[CoreMethod::validateConfig] =
            std::make_exception_ptr(CoreMethodException(QStringLiteral("transport_error"), QStringLiteral("gone")));
        f.channel->answers.erase(CoreMethod::validateConfig);
        auto failed = run<QString>(f.controller.validateConfigWithData(QStringLiteral("x")));
        QVERIFY(failed->error);
        // The answering function no longer runs, so the path is taken from the recorded request.
        const QString path = QString::fromStdString(f.lastCall().arguments.get<std::string>());
        QVERIFY(!QFileInfo::exists(path)); // removed also when the check failed
    }

    void initPreparesHomeAndGeoDataFirst() {
        Fixture f;
        QStringList granted;
        f.controller.setHomeDirAccessGranter([&](const QString &home) { granted << home; });
        const QString home = f.paths.homeDirPath();
        // A file already in the home directory stays as it is; the other geo files are copied from
        // the resources.
        Fixture::writeFile(home + QStringLiteral("/GEOIP.dat"), "user's own");
        f.channel->answer(CoreMethod::initDravo, Json(true));
        QCOMPARE(*run<bool>(f.controller.init(7))->value, true);
        QCOMPARE(granted, QStringList{home});
        QCOMPARE(readFile(home + QStringLiteral("/GEOIP.dat")), QStringLiteral("user's own"));
        QCOMPARE(readFile(home + QStringLiteral("/ASN.mmdb")), QStringLiteral("shipped ASN.mmdb"));
        QCOMPARE(readFile(home + QStringLiteral("/GEOSITE.dat")), QStringLiteral("shipped GEOSITE.dat"));
        QCOMPARE(f.lastCall().method, CoreMethod::initDravo);
        // The home directory and the version given to init are sent together, after the files are
        // in place.
        QCOMPARE(f.lastArguments(), QStringLiteral(R"({"home-dir":"%1","version":7})").arg(home));
    }

    void missingGeoResourceFailsInitBeforeAnyRequest() {
        Fixture f;
        ConsoleCapture console;
        // With this one resource gone, copying stops at it: the file before it is already in
        // place, the one after it is never copied, and no request goes out.
        QFile::remove(f.resources + QStringLiteral("/GEOIP.dat"));
        auto init = run<bool>(f.controller.init(1));
        QVERIFY(init->error);
        QVERIFY(console.anyContains(QStringLiteral("Failed to initialize geo data: FileSystemException: Cannot read ")));
        const QString home = f.paths.homeDirPath();
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/GEOIP.metadb")));
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/GEOSITE.dat"))); // not reached
        QVERIFY(f.channel->calls.empty());
    }

    // A copy cut short (here by a file size limit, as a full disk would) leaves no part of the
    // file behind: the next start copies it whole instead of keeping a truncated database.
    void geoCopyCutShortLeavesNothing() {
        Fixture f;
        ConsoleCapture console;
        // The file is 64 KiB and the limit below 16 KiB, so the copy fails partway instead of at
        // the start.
        const QByteArray shipped(64 * 1024, 'g');
        Fixture::writeFile(f.resources + QStringLiteral("/GEOIP.metadb"), shipped);
        const QString target = f.paths.homeDirPath() + QStringLiteral("/GEOIP.metadb");
        QVERIFY(QDir().mkpath(f.paths.homeDirPath()));
        struct rlimit before {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // By default this signal ends the process when a write passes the limit. Ignoring it makes
        // the write fail with an error that the controller can handle.
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        // Only the soft limit is lowered, so the process may raise it again without special
        // rights.
        small.rlim_cur = 16 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto failed = run<void>(f.controller.initGeo());
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, previousHandler);
        // Checked after the limit and the handler are restored, because a failing check returns at
        // once and would leave both in force for the following tests.
        QVERIFY(failed->error);
        QVERIFY(console.anyContains(QStringLiteral("Failed to initialize geo data: FileSystemException: Cannot write ")));
        QVERIFY(!QFileInfo::exists(target));
        // Hidden files are listed too, so a leftover temporary copy would be noticed.
        QCOMPARE(QDir(f.paths.homeDirPath()).entryList(QDir::Files | QDir::Hidden), QStringList());

        // With the limit lifted, the same call copies the file whole. A partial file left behind
        // would have been kept as if it were the user's own.
        auto again = run<void>(f.controller.initGeo());
        QVERIFY(!again->error);
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), shipped);
    }

    void lostCoreBecomesOneCrashEvent() {
        Fixture f;
        CrashListener listener;
        f.events.addListener(&listener);
        // The start stays pending until the rig connects, which is why its value is checked after
        // that.
        auto start = run<CoreLifecycleResult>(f.controller.start());
        f.rig.connect();
        QVERIFY(start->value);
        // The core process ends while connected, which counts as a crash.
        f.rig.lease()->exit();
        test::drain();
        QCOMPARE(listener.crashes, QStringList{QStringLiteral("core done")});

        // A failed start is an error of the command, not a crash.
        auto again = run<CoreLifecycleResult>(f.controller.start());
        // Nobody connects this time, so the start runs into its time limit as the rig moves on by
        // ten seconds.
        f.rig.advance(10s);
        QCOMPARE(again->error ? QStringLiteral("failed") : QStringLiteral("ok"), QStringLiteral("failed"));
        QCOMPARE(listener.crashes.size(), 1);

        auto third = run<CoreLifecycleResult>(f.controller.restart());
        f.rig.connect();
        // A broken transport is the second way to lose a running core. It also gives one event,
        // with the transport's message in the text.
        f.rig.transport().fail(QStringLiteral("socket broke"));
        test::drain();
        QCOMPARE(listener.crashes, (QStringList{QStringLiteral("core done"), QStringLiteral("Bad state: socket broke")}));
        // The listener is destroyed before the fixture, as it was declared later, so the events
        // must drop their pointer to it first.
        f.events.removeListener(&listener);
    }

    void closeClosesTheLifecycleThenTheClientOnce() {
        Fixture f;
        std::optional<DesktopCorePhase> phaseAtClientClose;
        // Reads the phase from within the channel's close, which proves the order: the lifecycle
        // is already closed by then.
        f.channel->onClose = [&] { phaseAtClientClose = f.rig.lifecycle->state().phase; };
        auto first = run<CoreLifecycleResult>(f.controller.close());
        // A second close succeeds as well, but the channel is closed once.
        auto second = run<CoreLifecycleResult>(f.controller.close());
        QCOMPARE(first->value->outcome, CoreLifecycleOutcome::applied);
        QCOMPARE(second->value->outcome, CoreLifecycleOutcome::applied);
        QCOMPARE(phaseAtClientClose, std::optional<DesktopCorePhase>(DesktopCorePhase::closed));
        QCOMPARE(f.channel->closes, 1);
        // The first 37 characters hold the type and the code up to the separator; the message
        // after them is not compared.
        QCOMPARE(run<CoreLifecycleResult>(f.controller.start())->errorText().left(37),
                 QStringLiteral("DesktopCoreFailure(lifecycle_closed, "));
    }

    void peerLogCountsConnectionsAsTheTransportDoes() {
        StreamController<QByteArray> server(StreamMode::single);
        ConnectedPeerLog peers;
        // Only the server operation is filled in, because it is the only one this test calls.
        IpcNativeOperations operations{[&](const QString &) { return server.stream(); }, {}, {}};
        QList<QByteArray> relayed;
        auto frames = peers.wrap(operations).restartServer(QStringLiteral("/tmp/x.sock"));
        auto subscription = frames.listen([&](const QByteArray &frame) { relayed << frame; });
        // A leading 01 announces a connection, followed by a four-byte process id, lowest byte
        // first: 39300000 is 0x3039, or 12345. The bare 01 is the second connection. The zero id,
        // the short frame and the 03 frame count for nothing, so the last frame is the third, with
        // id 2.
        for (const QByteArray &frame : {QByteArray::fromHex("0139300000"), QByteArray::fromHex("01"),
                                        QByteArray::fromHex("0100000000"), QByteArray::fromHex("013930"),
                                        QByteArray::fromHex("03ab"), QByteArray::fromHex("0102000000")})
            server.add(frame);
        test::drain();
        QCOMPARE(relayed.size(), 6); // everything reaches the transport unchanged
        QCOMPARE(peers.peerProcessId(1), std::optional<qint64>(12345));
        QCOMPARE(peers.peerProcessId(2), std::nullopt); // connected without a process id
        QCOMPARE(peers.peerProcessId(3), std::optional<qint64>(2)); // the invalid frames start no generation
    }
};

// The moc output is included below because a class with Q_OBJECT defined in a source file needs
// its generated code in the same translation unit.
QTEST_GUILESS_MAIN(CoreControllerTest)
#include "core_controller_test.moc"
