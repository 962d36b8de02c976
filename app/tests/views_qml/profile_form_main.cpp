// Qt Quick tests of adding, editing and previewing a profile: a real database in a temporary home
// directory, a local HTTP server serving subscriptions (with their figures), a file picker the
// tests answer, and a core whose configuration check refuses texts holding "invalid" and which
// reads a profile's file (JSON, which is YAML too) as its configuration. Time is a fake clock the
// tests move; motion is off.

#include "../core_handler_fake.h"
#include "../database_test_support.h"
#include "../qr_test_support.h"

#include "common/app_path.h"
#include "common/async.h"
#include "common/clock.h"
#include "profile_and_network/picker.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"
#include "ui/kit/control_style.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace profile_form_qml {

namespace {

FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

Container &testContainer();

// Waits until the stored list (and so the profiles cell built from it) holds exactly these ids.
bool settleStored(QList<qint64> ids) {
    std::sort(ids.begin(), ids.end());
    return spinUntil([&] {
        const QList<Profile> *stored = testContainer().read(profilesStreamProvider).valueOrNull();
        if (!stored)
            return false;
        QList<qint64> now;
        for (const Profile &p : *stored)
            now << p.id;
        std::sort(now.begin(), now.end());
        return now == ids;
    });
}

QString profileFileText(qint64 id) {
    QFile file(appPath().getProfilePath(id));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class ProfileCore : public FakeCoreHandler {
public:
    static QString verdict(const QByteArray &text) {
        return text.contains("invalid") ? QStringLiteral("not a configuration: invalid") : QString();
    }
    QCoro::Task<QString> validateConfig(QString path) override {
        QFile file(path);
        co_return file.open(QIODevice::ReadOnly) ? verdict(file.readAll()) : QStringLiteral("unreadable");
    }
    QCoro::Task<QString> validateConfigWithData(QString text) override { co_return verdict(text.toUtf8()); }
    QCoro::Task<Json> getConfig(qint64 profileId) override {
        co_return Json::parse(profileFileText(profileId).toStdString());
    }
};

ProfileCore &core() {
    static ProfileCore c;
    return c;
}

Container &testContainer() {
    static Container container({coreHandlerProvider.seed(&core())});
    return container;
}

// The open dialogs answer the path the test set (none: cancelled).
class ScriptedDialogs : public FileDialogs {
public:
    std::optional<QString> next;
    QCoro::Task<std::optional<QString>> openFile(QString) override { co_return std::exchange(next, std::nullopt); }
    QCoro::Task<std::optional<QString>> openImage(QString) override { co_return std::exchange(next, std::nullopt); }
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString, QByteArray) override { co_return std::nullopt; }
};

ScriptedDialogs &dialogs() {
    static ScriptedDialogs d;
    return d;
}

// Transient messages and modal messages of the actions, as texts.
struct RecordingDialogs : Dialogs {
    QStringList shown;
    void showNotifier(const QString &text, MessageLevel) override { shown << text; }
    QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions) override {
        shown << message;
        co_return std::nullopt;
    }
};

RecordingDialogs &recorded() {
    static RecordingDialogs d;
    return d;
}

// The actions close every route above the root page when they start adding a profile.
struct ClosingNavigation : NavigationPort {
    void popToFirstRoute() override {
        while (Navigator::instance().depth() > 0)
            Navigator::instance().pop();
    }
};

QHttpServer &server() {
    static QHttpServer s;
    return s;
}

QStringList &served() {
    static QStringList paths;
    return paths;
}

class TestProbe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE QString url(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server().serverPorts().value(0)).arg(path);
    }
    Q_INVOKABLE QStringList served() const { return profile_form_qml::served(); }
    Q_INVOKABLE QStringList shown() const { return recorded().shown; }
    // Writes a text file into the home directory; its path.
    Q_INVOKABLE QString writeFile(const QString &name, const QString &text) {
        const QString path = QDir(home().path()).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(text.toUtf8());
        return path;
    }
    Q_INVOKABLE QString writeQr(const QString &text) { return writeQrPicture(home().path(), text); }
    // The next path the picker answers; "" cancels.
    Q_INVOKABLE void pickNext(const QString &path) {
        dialogs().next = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
    // The profiles cell as maps: id, label, url, autoUpdate, minutes, upload, download, total, file.
    Q_INVOKABLE QVariantList profiles() const {
        QVariantList rows;
        for (const Profile &p : testContainer().read(profilesProvider)) {
            const SubscriptionInfo info = p.subscriptionInfo.value_or(SubscriptionInfo{});
            rows << QVariantMap{
                {"id", idToQml(p.id)},
                {"label", p.label},
                {"url", p.url},
                {"autoUpdate", p.autoUpdate},
                {"minutes", qint64(std::chrono::duration_cast<std::chrono::minutes>(p.autoUpdateDuration).count())},
                {"upload", info.upload},
                {"download", info.download},
                {"total", info.total},
                {"file", profileFileText(p.id)},
                {"hasFile", QFileInfo::exists(appPath().getProfilePath(p.id))},
                {"picked", p.selectedMap.value(QStringLiteral("Pick"))},
                {"lastUpdate", p.lastUpdateDate ? p.lastUpdateDate->toMSecsSinceEpoch() : qint64(-1)},
            };
        }
        return rows;
    }
    // Stores a profile with its file, as if downloaded earlier; its id.
    Q_INVOKABLE QString addProfile(const QString &label, const QString &url, const QString &fileText) {
        Profile profile = Profile::normal(label, url);
        profile.autoUpdateDuration = std::chrono::minutes(60);
        QDir().mkpath(QFileInfo(appPath().getProfilePath(profile.id)).path());
        QFile file(appPath().getProfilePath(profile.id));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(fileText.toUtf8());
        QList<qint64> ids;
        for (const Profile &p : testContainer().read(profilesProvider))
            ids << p.id;
        testContainer().notifier(profilesProvider).put(profile);
        settleStored(ids << profile.id);
        return idToQml(profile.id);
    }
    // What happens to a stored profile while its form is open elsewhere: a proxy picked from the
    // tray and an automatic update's figures and date.
    Q_INVOKABLE void changeMeanwhile(const QString &id) {
        testContainer().notifier(profilesProvider).updateProfile(idFromQml(id).value_or(0), [](const Profile &p) {
            return p.copyWith([](Profile &q) {
                q.selectedMap.insert(QStringLiteral("Pick"), QStringLiteral("DIRECT"));
                q.subscriptionInfo = SubscriptionInfo{.upload = 5, .download = 6, .total = 7};
                q.lastUpdateDate = QDateTime::fromMSecsSinceEpoch(1700000000000);
            });
        });
    }
    // Deletes the stored profile (its row; its file stays, as until the deletion's clean-up).
    Q_INVOKABLE void removeProfile(const QString &id) {
        detached(testContainer().notifier(profilesProvider).del(idFromQml(id).value_or(0)), QStringLiteral("del"));
    }
    Q_INVOKABLE void removeFile(const QString &id) { QFile::remove(appPath().getProfilePath(idFromQml(id).value_or(0))); }
    Q_INVOKABLE void clear() {
        profile_form_qml::served().clear();
        recorded().shown.clear();
        dialogs().next.reset();
        // The writes of the last test reach the stored list first, so none comes back later.
        QList<qint64> ids;
        for (const Profile &p : testContainer().read(profilesProvider))
            ids << p.id;
        settleStored(ids);
        testContainer().notifier(profilesProvider).setAndReorder({});
        testContainer().notifier(currentProfileIdProvider).setValue(std::nullopt);
        settleStored({});
    }
};

void serve(const QString &path, QByteArray body, const QByteArray &userInfo = {}) {
    server().route(path, [path, body, userInfo] {
        served() << path;
        QHttpServerResponse response("text/yaml", body);
        if (!userInfo.isEmpty())
            response.addHeader("subscription-userinfo", userInfo);
        return response;
    });
}

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setDirectoryQueries({[] { return home().filePath(QStringLiteral("home")); },
                             [] { return home().filePath(QStringLiteral("tmp")); },
                             [] { return home().filePath(QStringLiteral("cache")); },
                             [] { return home().filePath(QStringLiteral("downloads")); },
                             [] { return QString(); }});
        QDir().mkpath(home().filePath(QStringLiteral("tmp")));
        setAppClock(&fakeClock());
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        AppLocalizations::load(Locale{QStringLiteral("en")});
        registerAppLocalizationsForQml();
        registerStateBridgeTypes();
        picker().setDialogs(&dialogs());
        globalState().setDialogs(&recorded());
        static ClosingNavigation navigation;
        globalState().setNavigationPort(&navigation);
        serve(QStringLiteral("/sub"), "proxies: []\n", "upload=1024; download=2048; total=10240; expire=0");
        serve(QStringLiteral("/next"), "mode: rule\n");
        serve(QStringLiteral("/broken"), "invalid: [\n");
        server().listen(QHostAddress::LocalHost, 0);
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        globalState().setContainer(testContainer());
        installStateContainer(*engine, testContainer());
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<TestProbe>("ProfileFormTest", 1, 0, "TestProbe",
                                                [](QQmlEngine *, QJSEngine *) -> QObject * { return new TestProbe; });
    }
};

} // namespace

} // namespace profile_form_qml

QUICK_TEST_MAIN_WITH_SETUP(profile_form_qml, profile_form_qml::Setup)
#include "profile_form_main.moc"
