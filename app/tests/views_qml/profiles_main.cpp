// Qt Quick tests of the profiles page over a real database file in a temporary home, a local HTTP
// server serving subscriptions (one of them missing), a recording fake core with the application's
// core manager (which applies a newly chosen profile), and a scripted file-save dialog. Time is a
// fake clock the tests move; motion is off.

#include "../core_handler_fake.h"
#include "../state_test_support.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "profile_and_network/picker.h"
#include "core/core_event_manager.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/actions/core_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "providers/state/database_cells.h"
#include "providers/state/settings.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_profiles {

namespace {

// The save dialog answers a destination in the home folder, or none when the test cancels.
class SavingDialogs : public FileDialogs {
public:
    // Read on each save, so it stays in force until a test sets it back through cancelSave().
    bool cancel = false;
    // Suggested names in call order. Nothing here clears the list, so it grows over the whole run.
    QStringList names;
    QCoro::Task<std::optional<QString>> openFile(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> openImage(QString) override { co_return std::nullopt; }
    // The name is recorded before the cancel flag is looked at, so a cancelled save still shows up
    // in savedNames(). The bytes are ignored: this answers only where to save and writes no file
    // itself.
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString fileName, QByteArray) override {
        names << fileName;
        if (cancel)
            co_return std::nullopt;
        co_return QUrl::fromLocalFile(QDir(appPath().homeDirPath()).filePath(fileName));
    }
};

// Member order is a lifetime rule, because members are destroyed in reverse. The container holds
// raw pointers to access and core, and the manager holds references to the container and events,
// so each user is declared after what it uses. The temporary folder comes first and so outlives
// the database file inside it.
struct World {
    QTemporaryDir home;
    FakeClock clock;
    // The database runs on this clock, so moving the fake one with advance() leaves the database's
    // own clock alone.
    SystemClock realClock;
    FakeCoreHandler core;
    SavingDialogs dialogs;
    QHttpServer server;
    quint16 port = 0;
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<Container> container;
    std::unique_ptr<CoreEventManager> events;
    std::unique_ptr<CoreManager> manager;

    std::unique_ptr<Database> openDatabase() {
        const QString file = home.filePath(QStringLiteral("database.sqlite"));
        return std::make_unique<Database>([file] { return file; }, realClock);
    }
};

// Built on first use, which is startWorld(), when the application object already exists. It is
// destroyed at process exit.
World &world() {
    static World w;
    return w;
}

// The handler runs long after this call returns, so it captures the body and header by value. An
// empty userInfo leaves the header out altogether, which differs from sending one full of zeros as
// /beta does.
void serve(const QString &path, QByteArray body, QByteArray userInfo) {
    world().server.route(path, [body, userInfo] {
        QHttpServerResponse response("text/yaml", body);
        if (!userInfo.isEmpty())
            response.addHeader("subscription-userinfo", userInfo);
        return response;
    });
}

// The order matters: directories and clock are in place before the database opens, the container
// is seeded before globalState() and the manager receive it, and the profile list has loaded
// before the manager is created.
void startWorld() {
    World &w = world();
    const QString home = w.home.filePath(QStringLiteral("home"));
    const QString temporary = w.home.filePath(QStringLiteral("tmp"));
    QDir().mkpath(temporary);
    setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}, {}});
    setAppClock(&w.clock);
    // In bytes this is 1 MiB up and 2 MiB down out of 10 GiB.
    serve(QStringLiteral("/alpha"), "proxies: []\n", "upload=1048576; download=2097152; total=10737418240; expire=1798761600");
    serve(QStringLiteral("/beta"), "mode: rule\n", "upload=0; download=0; total=0; expire=0");
    w.server.route(QStringLiteral("/missing"), [] {
        return QHttpServerResponse("text/plain", "gone", QHttpServerResponse::StatusCode::NotFound);
    });
    // Port 0 makes the system choose a free port. The returned number is what url() puts into
    // every address, so url() works only after this line.
    w.port = w.server.listen(QHostAddress::LocalHost, 0);
    w.db = w.openDatabase();
    w.access = std::make_unique<DataAccess>(*w.db);
    w.container = std::make_unique<Container>(std::vector<Seed>{
        dataAccessProvider.seed(w.access.get()), coreHandlerProvider.seed(&w.core), initProvider.seed(true),
        coreStatusProvider.seed(CoreStatus::connected)});
    globalState().setContainer(*w.container);
    globalState().setDialogs(&DialogService::instance());
    // The read brings the profile cells to life; waiting for the stream's first value then ensures
    // that the tests do not start on a list that is still loading.
    w.container->read(profilesProvider);
    await(w.container->future(profilesStreamProvider));
    w.events = std::make_unique<CoreEventManager>();
    w.manager = std::make_unique<CoreManager>(*w.container, *w.events, [] { return true; });
    picker().setDialogs(&w.dialogs);
}

QString url(const QString &path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(world().port).arg(path); }

} // namespace

// Lets the tests set up profiles and look into the stored state.
class Probe : public QObject {
    Q_OBJECT
public:
    Container &c() const { return *world().container; }

    Q_INVOKABLE void advance(int ms) { world().clock.advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE QString url(const QString &path) const { return views_profiles::url(path); }
    // Replaces the stored profiles: [{id, label, url, updatedHoursAgo, total, used}].
    Q_INVOKABLE void setProfiles(const QVariantList &rows) {
        // Rows are turned into a complete new list, in the order given. Optional keys that are
        // absent leave their profile fields unset.
        QList<Profile> profiles;
        for (const QVariant &v : rows) {
            const QVariantMap row = v.toMap();
            Profile p;
            p.id = row.value(QStringLiteral("id")).toLongLong();
            p.label = row.value(QStringLiteral("label")).toString();
            p.url = row.value(QStringLiteral("url")).toString();
            // Counted back from the fake clock: 2 hours ago is now minus 7200 seconds, and it ages
            // further as the test calls advance().
            if (row.contains(QStringLiteral("updatedHoursAgo")))
                p.lastUpdateDate = world().clock.now().addSecs(-3600 * row.value(QStringLiteral("updatedHoursAgo")).toLongLong());
            // The presence of total decides whether there is any subscription info; a row with
            // used alone gets none, and total without used counts as 0 used.
            if (row.contains(QStringLiteral("total")))
                p.subscriptionInfo = SubscriptionInfo{0, row.value(QStringLiteral("used")).toLongLong(),
                                                      row.value(QStringLiteral("total")).toLongLong(), 1798761600};
            profiles << p;
        }
        c().notifier(profilesProvider).setAndReorder(profiles);
    }
    // An empty string means no current profile. Ids cross to QML as strings, since a JavaScript
    // number is exact only up to 2^53 while these are 64-bit.
    Q_INVOKABLE void setCurrent(const QString &id) {
        c().notifier(currentProfileIdProvider).setValue(id.isEmpty() ? std::nullopt : std::optional<qint64>(id.toLongLong()));
    }
    Q_INVOKABLE QString currentId() const { return idToQml(c().read(currentProfileIdProvider)); }
    Q_INVOKABLE void setManaged(const QString &id) {
        c().notifier(appSettingProvider).update([&](const AppSettingProps &a) {
            return a.copyWith([&](AppSettingProps &n) { n.whmcsManagedProfileId = id.toLongLong(); });
        });
    }
    Q_INVOKABLE QStringList labels() const {
        QStringList out;
        for (const Profile &p : c().read(profilesProvider))
            out << p.label;
        return out;
    }
    // The labels as an application started now would list them: fresh cells over the database
    // file, read once the writes queued before have landed.
    Q_INVOKABLE QStringList restartedLabels() const {
        // Declared before the container that points to it, so it is destroyed after it. Nothing
        // but data access is seeded, so the labels can come only from the stored rows, not from
        // the running container.
        DataAccess access(*world().db);
        Container fresh(std::vector<Seed>{dataAccessProvider.seed(&access)});
        fresh.read(profilesProvider);
        await(fresh.future(profilesStreamProvider));
        QStringList out;
        for (const Profile &p : fresh.read(profilesProvider))
            out << p.label;
        return out;
    }
    // Gives download/total for the first profile with this label that has subscription info, such
    // as 2097152/10737418240, and an empty string when there is none. Upload is not part of the
    // answer.
    Q_INVOKABLE QString subscriptionOf(const QString &label) const {
        for (const Profile &p : c().read(profilesProvider))
            if (p.label == label && p.subscriptionInfo)
                return QStringLiteral("%1/%2").arg(p.subscriptionInfo->download).arg(p.subscriptionInfo->total);
        return QString();
    }
    // A running count of the setupConfig calls the fake recorded. Probe does not reset it, so
    // compare the values before and after a step.
    Q_INVOKABLE int setups() const { return world().core.count(QStringLiteral("setupConfig")); }
    Q_INVOKABLE bool fileExists(const QString &id) const { return QFile::exists(appPath().getProfilePath(id.toLongLong())); }
    Q_INVOKABLE void writeFile(const QString &id, const QString &text) {
        // Opening a file for writing does not create missing folders, so the parent path is made
        // first. An existing file is replaced.
        QDir().mkpath(QFileInfo(appPath().getProfilePath(id.toLongLong())).path());
        QFile file(appPath().getProfilePath(id.toLongLong()));
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
    }
    Q_INVOKABLE void cancelSave(bool cancel) { world().dialogs.cancel = cancel; }
    Q_INVOKABLE QStringList savedNames() const { return world().dialogs.names; }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // Style, translations and QML types are registered before any QML loads, and the world is
    // started last.
    void applicationAvailable() {
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        AppLocalizations::load(Locale{QStringLiteral("en")});
        registerAppLocalizationsForQml();
        registerStateBridgeTypes();
        startWorld();
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        // The container has to be installed in each engine, while a type registration holds for
        // the whole process. The static flag therefore lets only the first call register Probe.
        // The engine owns the Probe its callback creates.
        installStateContainer(*engine, *world().container);
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<Probe>("ProfilesTest", 1, 0, "Probe",
                                            [](QQmlEngine *, QJSEngine *) -> QObject * { return new Probe; });
    }
    // The picker lets go of the dialogs first. The manager goes before the events it refers to,
    // and the database settles while the container and global state are still in place.
    void cleanupTestCase() {
        picker().setDialogs(nullptr);
        World &w = world();
        w.manager.reset();
        w.events.reset();
        settleDatabase(*w.db); // reads a view opened just before the end may have in flight
        globalState().resetForTest();
    }
};

} // namespace views_profiles

QUICK_TEST_MAIN_WITH_SETUP(views_profiles, views_profiles::Setup)
#include "profiles_main.moc"
