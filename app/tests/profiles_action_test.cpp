// Profile management against a real database file, a local HTTP server serving subscriptions and
// a fake core whose configuration check refuses files holding "invalid".
#include "action_test_support.h"
#include "console_capture.h"
#include "core_handler_fake.h"
#include "qr_test_support.h"

#include "common/app_path.h"
#include "common/debouncer.h"
#include "profile_and_network/picker.h"
#include "providers/actions/profiles_action.h"
#include "providers/state/cell_index.h"

#include <QDir>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Stands in for the core. Validation reads the file it is given, so the tests choose acceptance or
// refusal by what the server or a local file contains.
class CheckingCore : public FakeCoreHandler {
public:
    // Returned by clearEffect. Empty means success; a test sets a text here to play a core that
    // fails to clear.
    QString clearAnswer;

    // An empty answer means the configuration is accepted. A file that cannot be opened is refused
    // with the same text as one holding "invalid", so a wrong path cannot pass as a good
    // configuration.
    QCoro::Task<QString> validateConfig(QString path) override {
        QFile file(path);
        const bool readable = file.open(QIODevice::ReadOnly);
        co_return readable && !file.readAll().contains("invalid") ? QString() : QStringLiteral("not a configuration");
    }
    // The call is recorded before answering, so tests can check that the core was asked even when
    // the answer is a failure.
    QCoro::Task<QString> clearEffect(qint64 id) override {
        calls << QStringLiteral("clearEffect %1").arg(id);
        QString answer = clearAnswer;
        co_return answer;
    }
};

// co_return of a member moves from it here: each answer is a copy.
struct PickingDialogs : FileDialogs {
    // The answer for both the file and the image dialog. An empty optional plays the user closing
    // the dialog without a choice.
    std::optional<QString> picked;
    QCoro::Task<std::optional<QString>> openFile(QString) override {
        std::optional<QString> answer = picked;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> openImage(QString) override {
        std::optional<QString> answer = picked;
        co_return answer;
    }
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString, QByteArray) override { co_return std::nullopt; }
};

// Counts the returns to the first route, which a successful add makes once.
struct RecordingNavigation : NavigationPort {
    int pops = 0;
    void popToFirstRoute() override { ++pops; }
};

// Gives the stored configuration of a profile. The marker "<missing>" keeps a file that is not
// there apart from one that is there but empty.
QByteArray fileOf(qint64 id) {
    QFile file(appPath().getProfilePath(id));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Keeps the order of the list, so comparing the result also checks the sorting.
QList<qint64> idsOf(const QList<Profile> &profiles) {
    QList<qint64> ids;
    for (const Profile &p : profiles)
        ids << p.id;
    return ids;
}

} // namespace

// Drives the profile actions from start to end. The server and the home directory live for the
// whole run, while the clock, core, database and container are rebuilt for each test. Requests are
// served by the event loop of the test's own thread, so a test has to await or spin for a download
// to move on.
class ProfilesActionTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QHttpServer _server;
    quint16 _port = 0;
    // The "/held" answer waits in a worker until the test opens the gate.
    struct HeldAnswer {
        // Starts with no permits, so each release lets exactly one held answer go.
        QSemaphore gate;
        // Goes up when a request arrives, before its answer is held back. A test can therefore
        // wait for the moment a download is under way. It is not reset between tests.
        std::atomic<int> asked{0};
    };
    // Shared with the route and its workers, so a worker still waiting at the gate keeps the
    // semaphore alive.
    std::shared_ptr<HeldAnswer> _held = std::make_shared<HeldAnswer>();
    // Paths in the order they were asked for. The "/held" route does not add itself here; it
    // counts in HeldAnswer instead.
    QStringList _requests;
    PickingDialogs _dialogs;
    // The database is opened with this real clock, while the app itself runs on the fake one.
    SystemClock _realClock;
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<CheckingCore> _core;
    std::unique_ptr<DbFolder> _folder;
    std::unique_ptr<Database> _db;
    std::unique_ptr<DataAccess> _access;
    std::unique_ptr<Container> _container;
    std::unique_ptr<NoticeRecorder> _notices;
    RecordingNavigation _navigation;

    ProfilesAction &action() { return _container->notifier(profilesActionProvider); }
    QList<Profile> profiles() { return _container->read(profilesProvider); }
    std::optional<qint64> currentId() { return _container->read(currentProfileIdProvider); }
    QString url(const QString &path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path); }
    // Looks in the provider's list, not in the database. The result is a copy, so changing it has
    // no effect until it is put back.
    std::optional<Profile> stored(qint64 id) {
        for (const Profile &p : profiles())
            if (p.id == id)
                return p;
        return std::nullopt;
    }
    // Asks the database directly. The provider's list and the tables can differ for a moment after
    // a write, which is why many checks spin on both.
    QStringList storedIds() { return rowsOf(*_db, QStringLiteral("SELECT id FROM profiles ORDER BY id")); }
    // An entry that updates by itself every 60 minutes. An empty path gives an empty address, as a
    // profile from a local file has, and without lastUpdate it counts as never updated.
    Profile subscription(qint64 id, const QString &path, std::optional<QDateTime> lastUpdate = std::nullopt) {
        return Profile{.id = id, .label = QStringLiteral("p%1").arg(id), .url = path.isEmpty() ? QString() : url(path),
                       .lastUpdateDate = lastUpdate, .autoUpdateDuration = Duration(60min), .autoUpdate = true};
    }

private Q_SLOTS:
    void initTestCase() {
        const QString home = _home.filePath(QStringLiteral("home"));
        const QString temporary = _home.filePath(QStringLiteral("tmp"));
        // Points the app's paths into the temporary directory. This has to come before the first
        // use of appPath, or files would be looked for elsewhere.
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}, {}});
        QDir().mkpath(temporary);
        using Headers = QList<std::pair<QByteArray, QByteArray>>;
        auto serve = [this](QString path, QByteArray body, Headers headers) {
            // Path, body and headers are captured by value because the handler runs long after
            // this function has returned.
            _server.route(path, [this, path, body, headers] {
                _requests << path;
                QHttpServerResponse response("text/yaml", body);
                for (const auto &[name, value] : headers)
                    response.addHeader(name, value);
                return response;
            });
        };
        serve(QStringLiteral("/sub"), "proxies: []\n",
              {{"subscription-userinfo", "upload=1; download=2; total=3; expire=4"},
               {"content-disposition", "attachment; filename*=UTF-8''My%20Sub.yaml"}});
        serve(QStringLiteral("/plain"), "mode: rule\n", {});
        serve(QStringLiteral("/broken"), "invalid: [\n", {});
        // Answered when the test says so.
        _server.route(QStringLiteral("/held"), [held = _held] {
            ++held->asked;
            // The wait happens in a worker. Blocking in the handler itself would stop the event
            // loop that the test needs to reach the point where it opens the gate.
            return QtConcurrent::run([held] {
                // The 30 s limit keeps a test that fails before the release from leaving a worker
                // waiting for ever. The answer is sent in either case.
                held->gate.tryAcquire(1, 30000);
                QHttpServerResponse response("text/yaml", "proxies: []\n");
                response.addHeader("subscription-userinfo", "upload=1; download=2; total=3; expire=4");
                return response;
            });
        });
        // The body is a configuration the core would accept, so it is the 404 status alone that
        // has to make the download fail.
        _server.route(QStringLiteral("/missing"), [this] {
            _requests << QStringLiteral("/missing");
            return QHttpServerResponse("text/plain", "mode: rule\n", QHttpServerResponse::StatusCode::NotFound);
        });
        // Port 0 lets the system pick a free one, so parallel runs do not collide. Addresses from
        // url() are usable from here on.
        _port = _server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(_port != 0);
        picker().setDialogs(&_dialogs);
        globalState().setNavigationPort(&_navigation);
    }
    void cleanupTestCase() {
        // The picker and the global state were given plain pointers to members of this object, so
        // they are cleared before those members go.
        picker().setDialogs(nullptr);
        globalState().setNavigationPort(nullptr);
    }

    // Builds from the bottom up: clock and core, then the database, the access layer over it, and
    // last the container seeded with pointers to them.
    void init() {
        _clock = std::make_unique<FakeClock>();
        setAppClock(_clock.get());
        _core = std::make_unique<CheckingCore>();
        _folder = std::make_unique<DbFolder>();
        _db = _folder->open(_realClock);
        _access = std::make_unique<DataAccess>(*_db);
        _container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(_access.get()), coreHandlerProvider.seed(_core.get()), initProvider.seed(true)});
        globalState().setContainer(*_container); // loadingRun's busy flags live there
        // Set again for each test because cleanup resets the global state.
        globalState().setNavigationPort(&_navigation);
        _notices = std::make_unique<NoticeRecorder>();
        // Writes made before the list's first reading arrived would be replaced by that reading.
        _container->read(profilesProvider);
        // Waits for that first reading, so each test starts from a list that has settled, here an
        // empty one.
        await(_container->future(profilesStreamProvider));
        _requests.clear();
        _navigation.pops = 0;
    }
    // Takes things down from the users to what they use: the container goes before the access
    // layer, the access layer before the database, and the database before its folder. Another
    // order would leave references to destroyed objects.
    void cleanup() {
        // A debounced action still waiting would otherwise fire in a later test, after the
        // container it belongs to is gone.
        for (FunctionTag tag : {FunctionTag::applyProfile, FunctionTag::updateConfig})
            debouncer().cancel(tag);
        _container.reset();
        _notices.reset();
        globalState().resetForTest();
        _access.reset();
        _db.reset();
        _folder.reset();
        _core.reset();
        // Detaches the clock before it is destroyed, so the app is not left with a dangling
        // pointer.
        setAppClock(nullptr);
        _clock.reset();
    }

    void addFromAnAddress() {
        // Starts on another page, so the switch to the profiles page can be seen.
        _container->notifier(currentPageLabelProvider).setValue(PageLabel::tools);
        // The add is started but not awaited, so that the busy flag can be checked while the
        // download is still running.
        auto adding = share(action().addProfileFormURL(url(QStringLiteral("/sub"))));
        QVERIFY(_container->read(loadingProvider(LoadingTag::profiles)));
        await(awaitShared(adding));
        QCOMPARE(_navigation.pops, 1);
        QCOMPARE(_container->read(currentPageLabelProvider), PageLabel::profiles);
        QCOMPARE(profiles().size(), 1);
        const Profile first = profiles().first();
        // Comes from the filename* part of the content-disposition header: %20 is decoded to a
        // space and the extension stays.
        QCOMPARE(first.label, QStringLiteral("My Sub.yaml"));
        QCOMPARE(first.url, url(QStringLiteral("/sub")));
        QCOMPARE(first.subscriptionInfo, (SubscriptionInfo{.upload = 1, .download = 2, .total = 3, .expire = 4}));
        // An exact comparison works because the update is stamped with the fake clock, which has
        // not been moved.
        QCOMPARE(first.lastUpdateDate, std::optional<QDateTime>(_clock->now()));
        QCOMPARE(fileOf(first.id), QByteArray("proxies: []\n"));
        QCOMPARE(currentId(), first.id); // the first profile becomes current

        // Without a file name the label is the id; the current profile stays.
        await(action().addProfileFormURL(url(QStringLiteral("/plain"))));
        // The database's reading of the first write may still be on its way and stand in for a
        // moment; the list settles on both once the second write is read back.
        QVERIFY(spinUntil([&] { return profiles().size() == 2; }));
        QCOMPARE(currentId(), first.id);
        const QList<Profile> both = profiles();
        // Picks the second profile by its id, so the check does not depend on how the list is
        // sorted.
        const Profile second = *std::find_if(both.begin(), both.end(), [&](const Profile &p) { return p.id != first.id; });
        QCOMPARE(second.label, QString::number(second.id));
        QVERIFY(spinUntil([&] { return storedIds().size() == 2; }));
        QVERIFY(_notices->notices.isEmpty());
    }

    // A download that takes a while is shown with its progress after half a second, and the
    // user can stop it: nothing is stored, and the failure says it was cancelled.
    void longDownloadIsFollowedAndCancelled() {
        // A bare TCP server, because the answer must stop halfway: the header promises 1000000
        // bytes and 1000 are sent.
        QTcpServer slow;
        QVERIFY(slow.listen(QHostAddress::LocalHost, 0));
        // Turns null by itself if the socket is deleted, so the check below does not touch a dead
        // connection.
        QPointer<QTcpSocket> connection;
        QObject::connect(&slow, &QTcpServer::newConnection, [&] { connection = slow.nextPendingConnection(); });
        const QString address = QStringLiteral("http://127.0.0.1:%1/big/sub?token=secret").arg(slow.serverPort());
        ConsoleCapture console;
        auto adding = share(action().addProfileFormURL(address));
        QTRY_VERIFY(connection && connection->bytesAvailable() > 0);
        connection->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(1000, 'a'));
        connection->flush();
        // Lets the first bytes arrive in real time. The fake clock stands still meanwhile, so the
        // half second has not passed for the app.
        QTest::qWait(50);
        QVERIFY(_container->read(downloadsProvider).isEmpty()); // not yet: it may end at once
        QList<DownloadProgress> shown;
        // Each attempt moves the fake clock on by 250 ms and looks again, so the entry can show up
        // after about two attempts without a real wait of half a second.
        QTRY_VERIFY([&] {
            _clock->advance(250ms);
            shown = _container->read(downloadsProvider);
            return shown.size() == 1 && shown.first().received == 1000;
        }());
        QCOMPARE(shown.first().total, 1000000);
        // The label is the address without its query, so the token in it is not put on screen.
        QCOMPARE(shown.first().label, QStringLiteral("http://127.0.0.1:%1/big/sub").arg(slow.serverPort()));

        // Cancelling goes by the key of the shown entry. The add then ends normally for its
        // caller, and the failure appears in the log.
        _container->notifier(downloadsProvider).cancel(shown.first().key);
        await(awaitShared(adding));
        QVERIFY(profiles().isEmpty());
        QVERIFY(_container->read(downloadsProvider).isEmpty());
        QVERIFY2(console.contains(QStringLiteral("Add profile ===> HttpException(cancelled)")), qPrintable(console.lines.join('\n')));
    }

    void refusedAddressesStoreNothing() {
        ConsoleCapture console;
        const struct {
            QString address;
            // Whether the address is good enough to be asked for at all. The first four must be
            // turned down before a request goes out.
            bool requested;
        } cases[] = {
            {QStringLiteral("ftp://127.0.0.1/sub"), false},
            {QStringLiteral("file:///etc/passwd"), false},
            {QStringLiteral("127.0.0.1/sub"), false},
            {QStringLiteral("javascript:alert(1)"), false},
            {url(QStringLiteral("/broken")), true}, // downloaded, refused by the core
            {url(QStringLiteral("/missing")), true},
        };
        // The profiles directory is shared by all tests of the run and may already hold files, so
        // the listing is compared before and after instead of being expected empty.
        const QStringList filesBefore = QDir(appPath().profilesPath()).entryList(QDir::Files);
        for (const auto &c : cases) {
            _requests.clear();
            await(action().addProfileFormURL(c.address));
            // An empty request list must go with requested being false, and a filled one with
            // true, so the two values have to differ.
            QVERIFY2(_requests.isEmpty() != c.requested, qPrintable(c.address));
        }
        QVERIFY(profiles().isEmpty());
        QCOMPARE(currentId(), std::nullopt);
        QCOMPARE(QDir(appPath().profilesPath()).entryList(QDir::Files), filesBefore);
        // Each failure was logged under the add-profile title; the query never reaches the log.
        QCOMPARE(console.lines.filter(QStringLiteral("Add profile ===> ")).size(), int(std::size(cases)));
        QVERIFY(console.contains(QStringLiteral("Please enter a valid profile URL")));
        QVERIFY(console.contains(QStringLiteral("not a configuration")));
    }

    void addFromAFileAndAQrPicture() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("office.yaml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mode: global\n");
        file.close();
        _dialogs.picked = path;
        await(action().addProfileFormFile());
        QCOMPARE(profiles().size(), 1);
        const Profile fromFile = profiles().first();
        QCOMPARE(fromFile.label, QStringLiteral("office.yaml"));
        QCOMPARE(fromFile.url, QString());
        QCOMPARE(fileOf(fromFile.id), QByteArray("mode: global\n"));
        QCOMPARE(_navigation.pops, 1);

        // A rejected file and a cancelled pick store nothing.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Opening with WriteOnly truncates, so the picked path now holds just the refused text.
        file.write("invalid: [\n");
        file.close();
        await(action().addProfileFormFile());
        // From here the dialog answers as if the user had closed it.
        _dialogs.picked.reset();
        await(action().addProfileFormFile());
        QCOMPARE(profiles().size(), 1);

        // The QR picture's address is added without waiting for it.
        _dialogs.picked = writeQrPicture(dir.path(), url(QStringLiteral("/sub")));
        await(action().addProfileFormQrCode());
        // The action returns before the download is done, so the second profile has to be waited
        // for.
        QVERIFY(spinUntil([&] { return profiles().size() == 2; }));
        QVERIFY(stored(fromFile.id));
        // A profile is already current, so the one from the picture does not take its place.
        QCOMPARE(currentId(), fromFile.id);
        const QList<Profile> both = profiles();
        QVERIFY(std::any_of(both.begin(), both.end(), [](const Profile &p) { return p.label == u"My Sub.yaml"; }));
    }

    // Only due profiles with an address are updated, one after another; a failing source leaves
    // the others updated.
    void automaticUpdateTriesEveryDueProfile() {
        const QDateTime now = _clock->now();
        // The interval is 60 minutes, or 3600 s. Profiles 1 and 2 were never updated and are due,
        // 3 is 600 s old and is not, and 4 is 3700 s old and is. 5 has no address and 6 has
        // updating switched off.
        const QList<Profile> list{subscription(1, QStringLiteral("/broken")),
                                  subscription(2, QStringLiteral("/plain")),
                                  subscription(3, QStringLiteral("/plain"), now.addSecs(-600)),
                                  subscription(4, QStringLiteral("/sub"), now.addSecs(-3700)),
                                  subscription(5, QString()),
                                  subscription(6, QStringLiteral("/plain")).copyWith([](Profile &p) { p.autoUpdate = false; })};
        _container->notifier(profilesProvider).setAndReorder(list);
        ConsoleCapture console;
        await(action().autoUpdateProfiles());
        // The exact order shows that the profiles are taken in list order, and that the failure of
        // the first does not end the round.
        QCOMPARE(_requests, (QStringList{QStringLiteral("/broken"), QStringLiteral("/plain"), QStringLiteral("/sub")}));
        QVERIFY(console.contains(QStringLiteral("not a configuration")));
        // The list follows the database, whose readings may arrive after the writes.
        QVERIFY(spinUntil([&] {
            // Profile 3 is among these because it came with a date, not because it was updated.
            // Its unchanged value is checked below.
            return rowsOf(*_db, QStringLiteral("SELECT id FROM profiles WHERE last_update_date IS NOT NULL ORDER BY id")) ==
                       QStringList{"2", "3", "4"} &&
                   stored(2)->lastUpdateDate == now && stored(4)->lastUpdateDate == now;
        }));
        QCOMPARE(stored(1)->lastUpdateDate, std::nullopt);
        QCOMPARE(stored(3)->lastUpdateDate, std::optional<QDateTime>(now.addSecs(-600)));
        QCOMPARE(stored(4)->label, QStringLiteral("p4")); // a label it has stays
        QCOMPARE(fileOf(2), QByteArray("mode: rule\n"));
        // The refused download must not leave a file under the profile's name.
        QCOMPARE(fileOf(1), QByteArray("<missing>"));
    }

    // The first download takes a while; what the user does to the later profiles meanwhile is
    // what their turn sees and what stays: a deleted one is neither stored again nor written, an
    // edited one keeps its edits, one switched off or moved to another address is taken as it is.
    void automaticUpdateTakesEachProfileAsItIsAtItsTurn() {
        // The counter carries over from earlier tests, so the wait below compares with its value
        // at the start.
        const int askedBefore = _held->asked;
        _container->notifier(profilesProvider).setAndReorder(
            {subscription(20, QStringLiteral("/held")), subscription(21, QStringLiteral("/plain")),
             subscription(22, QStringLiteral("/plain")), subscription(23, QStringLiteral("/plain")),
             subscription(24, QStringLiteral("/broken"))});
        QVERIFY(spinUntil([&] { return storedIds().size() == 5 && profiles().size() == 5; }));
        auto updating = share(action().autoUpdateProfiles());
        // Once the server has been asked, the round is inside profile 20 and the others have not
        // had their turn.
        QVERIFY(spinUntil([&] { return _held->asked == askedBefore + 1; }));

        await(action().deleteProfile(21));
        // Changes a fresh copy of the entry and waits for the write, so each edit is stored before
        // the next one starts.
        auto edit = [&](qint64 id, const std::function<void(Profile &)> &change) {
            await(_container->notifier(profilesProvider).putAndWait(stored(id)->copyWith(change)));
        };
        edit(22, [](Profile &p) {
            p.label = QStringLiteral("edited");
            p.selectedMap.insert(QStringLiteral("Pick"), QStringLiteral("DIRECT"));
        });
        edit(23, [](Profile &p) { p.autoUpdate = false; });
        edit(24, [&](Profile &p) { p.url = url(QStringLiteral("/sub")); });
        // The edits must have reached the list before the gate opens, or the later turns might
        // still see the old entries.
        QVERIFY(spinUntil([&] {
            return storedIds() == QStringList{"20", "22", "23", "24"} && profiles().size() == 4 &&
                   stored(24)->url == url(QStringLiteral("/sub"));
        }));
        _requests.clear();
        _held->gate.release();
        await(awaitShared(updating));

        // 22 asks for /plain and 24 for its new address /sub. 21 is deleted and 23 switched off,
        // so neither sends a request.
        QCOMPARE(_requests, (QStringList{QStringLiteral("/plain"), QStringLiteral("/sub")}));
        const std::optional<QDateTime> now = _clock->now();
        QVERIFY(spinUntil([&] {
            return storedIds() == QStringList{"20", "22", "23", "24"} && idsOf(profiles()).size() == 4 &&
                   stored(22)->lastUpdateDate == now && stored(24)->lastUpdateDate == now;
        }));
        QVERIFY(!stored(21));
        QVERIFY(!QFileInfo::exists(appPath().getProfilePath(21)));
        QCOMPARE(stored(22)->label, QStringLiteral("edited"));
        QCOMPARE(stored(22)->selectedMap.value(QStringLiteral("Pick")), QStringLiteral("DIRECT"));
        QCOMPARE(stored(23)->autoUpdate, false);
        QCOMPARE(stored(23)->lastUpdateDate, std::nullopt);
        QCOMPARE(stored(24)->url, url(QStringLiteral("/sub")));
        // The body of /sub, not that of /broken: the address was read at the profile's turn and
        // not when the round began.
        QCOMPARE(fileOf(24), QByteArray("proxies: []\n"));
        // A moment later the database still agrees: no late write brings anything back.
        QTest::qWait(30);
        QCOMPARE(storedIds(), (QStringList{"20", "22", "23", "24"}));
        QCOMPARE(rowsOf(*_db, QStringLiteral("SELECT label FROM profiles WHERE id = 22")), QStringList{"edited"});
    }

    void updateByHandShowsTheMarkAndPassesTheFailureOn() {
        // Makes 7 the current profile, so that the apply checks below have something to show:
        // nothing is scheduled after a failure, but something is after a success.
        _container->notifier(currentProfileIdProvider).setValue(7);
        // Changes made before the update survive a failed download.
        const Profile edited = subscription(7, QStringLiteral("/broken")).copyWith([](Profile &p) { p.label = QStringLiteral("edited"); });
        Held marks(*_container, updatingKeysProvider);
        auto update = share(action().updateProfile(edited, true));
        // The mark is set while the update is still running and must be gone after it ends, also
        // when it ends in an error.
        QVERIFY(_container->read(updatingKeysProvider).contains(QStringLiteral("profile_7")));
        // Unlike adding, which logs its failure, a direct update hands the error to its caller.
        QVERIFY(awaitError(awaitShared(update)).contains(QStringLiteral("not a configuration")));
        QVERIFY(!_container->read(updatingKeysProvider).contains(QStringLiteral("profile_7")));
        // The entry was not in the list before. The update stores it on its own, so the edited
        // label is kept although the download failed.
        QVERIFY(spinUntil([&] { return stored(7) && stored(7)->label == u"edited" && storedIds() == QStringList{"7"}; }));
        QVERIFY(!debouncer().isPending(FunctionTag::applyProfile));

        // A successful update of the current profile re-applies it.
        await(action().updateProfile(edited.copyWith([&](Profile &p) { p.url = url(QStringLiteral("/plain")); })));
        QCOMPARE(fileOf(7), QByteArray("mode: rule\n"));
        // The re-apply is debounced, so it is pending here and has not run. The cleanup cancels
        // it.
        QVERIFY(debouncer().isPending(FunctionTag::applyProfile));
    }

    // The download takes a while: what changed in the entry meanwhile stays, and a profile
    // deleted meanwhile stays deleted, its file too.
    void changesDuringAnUpdateSurviveIt() {
        auto answerHeld = [this] { _held->gate.release(); };
        const Profile profile = subscription(8, QStringLiteral("/held"));
        auto update = share(action().updateProfile(profile));
        QVERIFY(spinUntil([&] { return _held->asked == 1; }));
        Profile picked = *stored(8);
        // Stands for a choice the user makes in the profile while its download is still open.
        picked.selectedMap.insert(QStringLiteral("Pick"), QStringLiteral("DIRECT"));
        await(_container->notifier(profilesProvider).putAndWait(picked));
        // A reading taken before the write can land just before it completes; the update must
        // start from the list the database gives back after the write.
        QVERIFY(spinUntil([&] { return stored(8)->selectedMap.contains(QStringLiteral("Pick")); }));
        answerHeld();
        await(awaitShared(update));
        QCOMPARE(stored(8)->selectedMap.value(QStringLiteral("Pick")), QStringLiteral("DIRECT"));
        QCOMPARE(stored(8)->subscriptionInfo, (SubscriptionInfo{.upload = 1, .download = 2, .total = 3, .expire = 4}));
        QCOMPARE(stored(8)->lastUpdateDate, std::optional<QDateTime>(_clock->now()));
        QVERIFY(spinUntil([&] { return storedIds() == QStringList{"8"}; }));

        auto again = share(action().updateProfile(*stored(8)));
        QVERIFY(spinUntil([&] { return _held->asked == 2; }));
        await(action().deleteProfile(8));
        answerHeld();
        await(awaitShared(again));
        QVERIFY(!stored(8));
        QVERIFY(spinUntil([&] { return storedIds().isEmpty(); }));
        QVERIFY(!QFileInfo::exists(appPath().getProfilePath(8)));
    }

    void deleteMovesTheCurrentProfileAndClearsItsFiles() {
        // The same address may be added twice and gives two separate profiles, so three entries
        // are expected.
        for (const QString &path : {QStringLiteral("/plain"), QStringLiteral("/plain"), QStringLiteral("/sub")})
            await(action().addProfileFormURL(url(path)));
        QVERIFY(spinUntil([&] { return storedIds().size() == 3 && profiles().size() == 3; }));
        const qint64 current = *currentId();
        // The user put the current profile first and reversed the others.
        QList<Profile> order = profiles();
        std::reverse(order.begin(), order.end());
        // With the current profile at index 0, deleting it leaves ordered[1] as the first one,
        // which is then expected to become current.
        order.move(order.indexOf(*stored(current)), 0);
        _container->notifier(profilesProvider).reorder(order);
        const QList<qint64> ordered = idsOf(order);
        // Waits until the new order is stored, since a reading with the old order could otherwise
        // replace the list and change which profile comes next.
        QVERIFY(spinUntil([&] {
            return rowsOf(*_db, QStringLiteral("SELECT id FROM profiles ORDER BY \"order\"")) ==
                   QStringList{QString::number(ordered[0]), QString::number(ordered[1]), QString::number(ordered[2])};
        }));
        appPath().ensureProviderDirs(current);
        // path() cuts off the last part, leaving the directory that holds the profile's provider
        // files.
        const QString providerDir = QFileInfo(appPath().getProviderDirPath(current, QStringLiteral("rules"))).path();
        QVERIFY(QFileInfo::exists(providerDir));

        // The core refuses to clear. This must be logged, yet the files and the entry still have
        // to go.
        _core->clearAnswer = QStringLiteral("the core is not initialised");
        ConsoleCapture console;
        await(action().deleteProfile(current));
        QVERIFY(!QFileInfo::exists(appPath().getProfilePath(current)));
        QVERIFY(!QFileInfo::exists(providerDir));
        QVERIFY(_core->calls.contains(QStringLiteral("clearEffect %1").arg(current)));
        QVERIFY(console.contains(QStringLiteral("the core is not initialised")));
        // The first one left becomes current, also while the list still shows an older reading.
        QCOMPARE(currentId(), ordered[1]);
        QVERIFY(spinUntil([&] { return idsOf(profiles()) == QList<qint64>{ordered[1], ordered[2]}; }));
        QCOMPARE(storedIds().size(), 2);
        QCOMPARE(currentId(), ordered[1]);

        // A profile that is not current, whose file is already gone, is still cleared in the core.
        const qint64 other = ordered[2];
        // Removing the file by hand first shows that deletion does not depend on it being there.
        QFile::remove(appPath().getProfilePath(other));
        await(action().deleteProfile(other));
        QVERIFY(_core->calls.contains(QStringLiteral("clearEffect %1").arg(other)));
        QVERIFY(spinUntil([&] { return idsOf(profiles()) == QList<qint64>{ordered[1]}; }));
        QCOMPARE(currentId(), ordered[1]);

        // The last one: no current profile, and the proxy is switched off.
        _core->calls.clear();
        await(action().deleteProfile(ordered[1]));
        QCOMPARE(currentId(), std::nullopt);
        QVERIFY(_core->calls.contains(QStringLiteral("stopListener")));
        QVERIFY(spinUntil([&] { return storedIds().isEmpty() && profiles().isEmpty(); }));
    }

    // A profile's own rules, custom and added, go with it; another profile's rules and the global
    // rule it switched off stay.
    void deleteTakesTheProfilesOwnRulesAlong() {
        _container->notifier(profilesProvider).put(subscription(31, QString()));
        _container->notifier(profilesProvider).put(subscription(32, QString()));
        QVERIFY(spinUntil([&] { return storedIds() == QStringList{"31", "32"}; }));
        RulesDao &rules = _db->rulesDao();
        // Sets up four rules: 301 and 302 belong to profile 31, 303 is global and 304 belongs to
        // profile 32.
        await(rules.putProfileCustomRule(31, Rule::parse(QStringLiteral("DOMAIN,custom.example,DIRECT"), 301)));
        await(rules.putProfileAddedRule(31, Rule::parse(QStringLiteral("DOMAIN,added.example,DIRECT"), 302)));
        // Without a profile and a scene the rule is a global one.
        await(rules._put(Rule::parse(QStringLiteral("MATCH,DIRECT"), 303), std::nullopt, std::nullopt));
        // Ties profile 31 to the global rule as switched off. The rule itself is not the profile's
        // own and must outlive it.
        await(rules.putDisabledLink(31, 303));
        await(rules.putProfileCustomRule(32, Rule::parse(QStringLiteral("DOMAIN,other.example,DIRECT"), 304)));

        await(action().deleteProfile(31));
        QVERIFY(spinUntil([&] { return storedIds() == QStringList{"32"}; }));
        QCOMPARE(rowsOf(*_db, QStringLiteral("SELECT id FROM rules ORDER BY id")), (QStringList{"303", "304"}));
        // One row for each link, so 303 may appear once only: no second link to it is left after
        // the deletion.
        QCOMPARE(rowsOf(*_db, QStringLiteral("SELECT rule_id FROM profile_rule_mapping ORDER BY rule_id")),
                 (QStringList{"303", "304"}));
    }

    void managedProfileIsNotDeleted() {
        _container->notifier(profilesProvider).put(subscription(5, QStringLiteral("/plain")));
        QVERIFY(!action().isManagedProfile(0)); // also while no managed profile exists
        // Marks profile 5 as managed through the settings, which is what isManagedProfile goes by.
        _container->notifier(appSettingProvider).update([](const AppSettingProps &s) {
            return s.copyWith([](AppSettingProps &c) { c.whmcsManagedProfileId = 5; });
        });
        QVERIFY(action().isManagedProfile(5));
        await(action().deleteProfile(5));
        QVERIFY(stored(5));
        // The refusal comes before the core is involved, so the running profile is not disturbed.
        QVERIFY(_core->calls.filter(QStringLiteral("clearEffect")).isEmpty());
    }

    void selectionOfTheCurrentProfile() {
        _container->notifier(profilesProvider).put(subscription(9, QString()));
        // Without a current profile there is no entry to write to, and the call must leave the
        // list alone.
        action().updateCurrentSelectedMap(QStringLiteral("Proxy"), QStringLiteral("Tokyo")); // no current profile
        QVERIFY(stored(9)->selectedMap.isEmpty());
        _container->notifier(currentProfileIdProvider).setValue(9);
        action().updateCurrentSelectedMap(QStringLiteral("Proxy"), QStringLiteral("Tokyo"));
        // An empty name is still stored: the group gets a key with an empty value instead of being
        // dropped.
        action().updateCurrentSelectedMap(QStringLiteral("Auto"), QString());
        QCOMPARE(stored(9)->selectedMap.value(QStringLiteral("Proxy")), QStringLiteral("Tokyo"));
        QVERIFY(stored(9)->selectedMap.contains(QStringLiteral("Auto")));
        // Starts counting after the writes above, so any change it sees comes from the repeated
        // selection.
        Held held(*_container, profilesProvider);
        action().updateCurrentSelectedMap(QStringLiteral("Proxy"), QStringLiteral("Tokyo"));
        QCOMPARE(held.changes, 0); // nothing written
    }
};

// Runs with a QCoreApplication, so no display is needed. The event loop it offers still serves the
// sockets and coroutines.
QTEST_GUILESS_MAIN(ProfilesActionTest)
#include "profiles_action_test.moc"
