/*
 * Checks how a subscription profile is downloaded, checked and stored, and how scripts are saved.
 * A local HTTP server plays the subscription host, with one route per combination of response
 * headers. An update downloads the text, writes it to a temporary file, hands that path to a check
 * function and replaces the profile's own file only if the check accepts it. The tests use a
 * recording check to see what was handed over and when, and compare the files before and after.
 * Directories, clock, server and request object are set up once and shared by the tests.
 */
#include "common/app_path.h"
#include "common/file_ext.h"
#include "profile_and_network/profile_ops.h"
#include "profile_and_network/request.h"

#include "http_test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The marker text keeps a missing file apart from an empty one, which matters where an update must
// leave the old file in place.
QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A check that records the paths and contents it was given and answers a fixed text.
struct RecordingCheck {
    QString answer;
    bool fail = false;
    QStringList paths;
    QList<QByteArray> contents;

    ProfileFileCheck function() {
        return [this](const QString &path) -> QCoro::Task<QString> {
            paths << path;
            // The content is read during the check because the temporary file is removed once the
            // update ends.
            contents << contentOf(path);
            if (fail)
                throw MessageException(QStringLiteral("core gone"));
            // This co_return makes the lambda a coroutine, so the exception above is kept in the
            // task and reaches whoever awaits it.
            co_return answer;
        };
    }
};

} // namespace

class ProfileOpsTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    QTemporaryDir _temporary;
    // A fixed time lets the tests compare update times exactly.
    FakeClock _clock{QDateTime(QDate(2025, 5, 1), QTime(12, 0), Qt::UTC)};
    LocalHttpServer _local;
    HttpClient _client;
    // Holds a pointer to _client. Being declared after it, it is destroyed first.
    std::unique_ptr<Request> _request;
    int _downloads = 0;

    // Gives each profile a new id, starting at 101, so that no test finds a profile file written
    // by another in the shared home directory.
    Profile subscription(const QString &path, const QString &label = {}) {
        static qint64 nextId = 100;
        return Profile{.id = ++nextId, .label = label, .url = _local.url(path).toString(),
                       .autoUpdateDuration = Duration(std::chrono::hours(24))};
    }
    // Lists leftovers of updates. An update that cleans up after itself leaves this empty, whether
    // it succeeded or failed.
    QStringList tempFiles() const {
        return QDir(appPath().privateDirPath()).entryList({QStringLiteral("temp*")}, QDir::Files);
    }

private Q_SLOTS:
    void initTestCase() {
        const QString home = _home.path();
        const QString temporary = _temporary.path();
        // Comes before the first use of appPath(), so that paths resolve inside the two temporary
        // directories.
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}});
        setAppClock(&_clock);
        // Builds a route handler that counts its calls. Body and headers are captured by value
        // because the handler runs long after this function has returned.
        auto serve = [this](const QByteArray &body, HttpHeaderList headers) {
            return [this, body, headers] {
                ++_downloads;
                QHttpServerResponse response("text/yaml", body);
                for (const auto &[name, value] : headers)
                    response.addHeader(name, value);
                return response;
            };
        };
        // The file name is percent-encoded after the charset prefix, so "My%20Sub.yaml" has to
        // come out as "My Sub.yaml".
        _local.server.route(QStringLiteral("/sub"), serve("proxies: []\n", {
            {"subscription-userinfo", "upload=1; download=2; total=3; expire=4"},
            {"content-disposition", "attachment; filename*=UTF-8''My%20Sub.yaml"}}));
        _local.server.route(QStringLiteral("/plain"), serve("mode: rule\n", {}));
        _local.server.route(QStringLiteral("/twice"), serve("mode: rule\n", {
            {"content-disposition", "attachment; filename=a.yaml"},
            {"content-disposition", "attachment; filename=b.yaml"}}));
        _local.server.route(QStringLiteral("/twice-info"), serve("mode: rule\n", {
            {"subscription-userinfo", "upload=1"}, {"subscription-userinfo", "upload=2"}}));
        // Both values are complete and identical, so this route shows that repetition alone is
        // refused, not just a conflict between values.
        _local.server.route(QStringLiteral("/twice-full-info"), serve("mode: rule\n", {
            {"subscription-userinfo", "upload=1; total=3"}, {"subscription-userinfo", "upload=1; total=3"}}));
        _local.server.route(QStringLiteral("/comma-info"), serve("mode: rule\n", {
            {"subscription-userinfo", "upload=1, download=2; total=3; expire=4"}}));
        _local.listen();
        _request = std::make_unique<Request>(RequestSettings{}, &_client);
    }
    // The app clock points to a member of this object and must be detached before the object is
    // destroyed.
    void cleanupTestCase() { setAppClock(nullptr); }

    void updateMakesAProfileOfTheSubscription() {
        RecordingCheck check;
        const Profile profile = subscription(QStringLiteral("/sub"));
        const Profile updated = runTask(ProfileExtension::update(profile, check.function(), _request.get()));
        QCOMPARE(updated.label, QStringLiteral("My Sub.yaml"));
        QCOMPARE(updated.subscriptionInfo,
                 std::optional<SubscriptionInfo>(SubscriptionInfo{.upload = 1, .download = 2, .total = 3, .expire = 4}));
        QCOMPARE(updated.lastUpdateDate, std::optional<QDateTime>(_clock.now()));
        // Putting the three expected changes back must give the original profile, so a change to
        // any other field would show here.
        QCOMPARE(updated.copyWith([&](Profile &p) {
            p.label = profile.label;
            p.subscriptionInfo = profile.subscriptionInfo;
            p.lastUpdateDate = profile.lastUpdateDate;
        }), profile);
        // The check saw the new content in a temporary file, which is gone now.
        QCOMPARE(check.contents, QList<QByteArray>{"proxies: []\n"});
        QVERIFY(check.paths[0].startsWith(appPath().privateDirPath()));
        QVERIFY(!QFileInfo::exists(check.paths[0]));
        QCOMPARE(contentOf(appPath().getProfilePath(profile.id)), QByteArray("proxies: []\n"));
        // The stored subscription must not be readable by other users.
        QCOMPARE(QFileInfo(appPath().getProfilePath(profile.id)).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
        QCOMPARE(tempFiles(), QStringList());
    }

    void labelChoice_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        // A label of one's own wins over the server's file name and loses the spaces around it.
        QTest::newRow("own label kept") << "/sub" << "  Work " << "Work";
        // A label of spaces only counts as no label, so the server's name is taken.
        QTest::newRow("server file name") << "/sub" << "  " << "My Sub.yaml";
        // Ids are handed out while the test runs, so the table holds a marker that labelChoice()
        // replaces with the real id.
        QTest::newRow("id without a name") << "/plain" << "" << "<id>";
    }
    void labelChoice() {
        QFETCH(QString, path);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        RecordingCheck check;
        const Profile profile = subscription(path, label);
        const Profile updated = runTask(ProfileExtension::update(profile, check.function(), _request.get()));
        QCOMPARE(updated.label, expected == QLatin1String("<id>") ? QString::number(profile.id) : expected);
        // A response without the user info header still sets the field, to a default record and
        // not to nullopt.
        if (path == QLatin1String("/plain"))
            QCOMPARE(updated.subscriptionInfo, std::optional<SubscriptionInfo>(SubscriptionInfo{}));
    }

    void commaInsideUserInfoIsReadLeniently() {
        // One header whose first part holds a comma: that part is unreadable and counts 0, the
        // others are kept.
        RecordingCheck check;
        const Profile updated = runTask(ProfileExtension::update(subscription(QStringLiteral("/comma-info")), check.function(), _request.get()));
        // The parts are split at semicolons, so the first is "upload=1, download=2". Its value is
        // no number, which makes upload 0, and download has no part of its own and stays 0 too.
        QCOMPARE(updated.subscriptionInfo,
                 std::optional<SubscriptionInfo>(SubscriptionInfo{.upload = 0, .download = 0, .total = 3, .expire = 4}));
    }

    void rejectedFileKeepsTheOldOne() {
        const Profile profile = subscription(QStringLiteral("/sub"), QStringLiteral("Work"));
        // An earlier good file is put in place first, so the test can tell "kept" from "never
        // written".
        FileExt::safeWriteAsBytes(appPath().getProfilePath(profile.id), "old: true\n");

        RecordingCheck rejecting{.answer = QStringLiteral("proxy group 'x' has no proxies")};
        // The check's answer must arrive unchanged as the exception's text.
        const auto rejected = failureOf<MessageException>(ProfileExtension::update(profile, rejecting.function(), _request.get()));
        QCOMPARE(rejected.toString(), QStringLiteral("proxy group 'x' has no proxies"));
        QCOMPARE(contentOf(appPath().getProfilePath(profile.id)), QByteArray("old: true\n"));
        QVERIFY(!QFileInfo::exists(rejecting.paths[0]));

        // A check that throws takes another way out of the update than one that rejects, and must
        // clean up and keep the old file just the same.
        RecordingCheck failing{.fail = true};
        failureOf<MessageException>(ProfileExtension::update(profile, failing.function(), _request.get()));
        QCOMPARE(contentOf(appPath().getProfilePath(profile.id)), QByteArray("old: true\n"));
        QVERIFY(!QFileInfo::exists(failing.paths[0]));
        QCOMPARE(tempFiles(), QStringList());
    }

    void failedDownloadsChangeNothing_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "/missing" << "HttpException(badResponse, HTTP 404)";
        QTest::newRow("disposition twice") << "/twice" << "FormatException: More than one value for header content-disposition";
        QTest::newRow("user info twice") << "/twice-info" << "FormatException: More than one value for header subscription-userinfo";
        QTest::newRow("full user info twice") << "/twice-full-info" << "FormatException: More than one value for header subscription-userinfo";
    }
    void failedDownloadsChangeNothing() {
        QFETCH(QString, path);
        QFETCH(QString, error);
        const Profile profile = subscription(path);
        FileExt::safeWriteAsBytes(appPath().getProfilePath(profile.id), "old: true\n");
        RecordingCheck check;
        try {
            runTask(ProfileExtension::update(profile, check.function(), _request.get()));
            QFAIL("update did not fail");
        } catch (const std::exception &e) {
            QCOMPARE(compactError(e), error);
        }
        // These failures come before the check, which must not be called at all.
        QVERIFY(check.paths.isEmpty());
        QCOMPARE(contentOf(appPath().getProfilePath(profile.id)), QByteArray("old: true\n"));
    }

    void lostFilesAreFetchedAgain() {
        RecordingCheck check;
        // Earlier tests have raised the counter too, so only the difference from here on means
        // anything.
        const int before = _downloads;
        Profile local = subscription(QStringLiteral("/sub"));
        // Without a URL there is nowhere to fetch from, so a missing file stays missing and the
        // result is nullopt.
        local.url.clear();
        QCOMPARE(runTask(ProfileExtension::checkAndUpdateAndCopy(local, check.function(), _request.get())), std::nullopt);
        QVERIFY(!QFileInfo::exists(appPath().getProfilePath(local.id)));

        const Profile present = subscription(QStringLiteral("/sub"));
        // An empty file still counts as present. Only a file that doesn't exist starts a download.
        FileExt::safeWriteAsBytes(appPath().getProfilePath(present.id), {});
        QCOMPARE(runTask(ProfileExtension::checkAndUpdateAndCopy(present, check.function(), _request.get())), std::nullopt);
        QCOMPARE(_downloads, before);

        const Profile lost = subscription(QStringLiteral("/sub"));
        const auto fetched = runTask(ProfileExtension::checkAndUpdateAndCopy(lost, check.function(), _request.get()));
        QVERIFY(fetched.has_value());
        QCOMPARE(fetched->label, QStringLiteral("My Sub.yaml"));
        // Exactly one request was made: the two profiles above caused none, and the lost one is
        // fetched once.
        QCOMPARE(_downloads, before + 1);
    }

    // Reading a profile's path leaves a missing file missing, so that setup fetches it again.
    void missingFileIsNotCreatedByItsPath() {
        const Profile lost = subscription(QStringLiteral("/sub"));
        QCOMPARE(ProfileExtension::file(lost), appPath().getProfilePath(lost.id));
        QVERIFY(!QFileInfo::exists(appPath().getProfilePath(lost.id)));
    }

    void scripts() {
        const Script script{.id = 77, .label = QStringLiteral("rewrite")};
        // A script that was never saved gives nullopt, which differs from an empty text.
        QCOMPARE(ScriptExt::content(script), std::nullopt);
        // save() writes the file and returns a copy carrying the new time from the app clock. The
        // script passed in keeps its old values, so callers must go on with the returned one.
        const Script saved = ScriptExt::save(script, QStringLiteral("const main = (c) => c;"));
        QCOMPARE(saved.lastUpdateTime, _clock.now());
        QCOMPARE(ScriptExt::path(saved), appPath().getScriptPath(77));
        QCOMPARE(ScriptExt::content(saved), std::optional<QString>(QStringLiteral("const main = (c) => c;")));
    }
};

QTEST_GUILESS_MAIN(ProfileOpsTest)
#include "profile_ops_test.moc"
