// The billing-account session and the plan sync against a local portal speaking the portal's JSON
// API (sign-in by e-mail and password, services by token) and serving the plans' subscriptions,
// over a real database file.
#include "action_test_support.h"
#include "console_capture.h"
#include "core_handler_fake.h"

#include "common/app_path.h"
#include "providers/actions/profiles_action.h"
#include "providers/state/whmcs_session.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What the portal knows of one client. `services` is the JSON array sent out as it stands, so a
// test edits it to change the next answer.
struct Account {
    QString password;
    Json services;
};

// The portal: accounts by e-mail, tokens handed out by sign-in; a token the portal forgot answers
// 401. Requests are recorded as "login <email>" and "services <token>".
class Portal {
public:
    QHash<QString, Account> accounts;
    QHash<QString, QString> tokens; // token -> e-mail
    // Holds refused requests as well, in order of arrival, so comparing the whole list shows both
    // which calls were made and that there were no others.
    QStringList requests;
    int failServices = 0; // status of the next services answers while non-zero
    QHash<QString, QByteArray> subscriptions; // path -> body; a missing path answers 404
    // Names asked for under /sub/, including those answered with 404.
    QStringList downloads;

    // Both handlers keep `this` and write to the lists above, so the portal must not move while
    // its server runs.
    Portal() {
        _server.route(QStringLiteral("/portal/login"), QHttpServerRequest::Method::Post,
                      [this](const QHttpServerRequest &request) { return answer(Json::parse(request.body().toStdString())); });
        _server.route(QStringLiteral("/sub/<arg>"), [this](const QString &name) {
            downloads << name;
            if (!subscriptions.contains(name))
                return QHttpServerResponse("text/plain", "gone", QHttpServerResponse::StatusCode::NotFound);
            return QHttpServerResponse("text/yaml", subscriptions.value(name));
        });
        // Port 0 lets the system pick a free port, and listen() returns the one it got. The
        // addresses below are therefore valid only after construction.
        _port = _server.listen(QHostAddress::LocalHost, 0);
    }
    QString address() const { return QStringLiteral("http://localhost:%1/portal").arg(_port); }
    QString subscription(const QString &name) const { return QStringLiteral("http://127.0.0.1:%1/sub/%2").arg(_port).arg(name); }

private:
    static QHttpServerResponse json(const Json &body, QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok) {
        return QHttpServerResponse("application/json", QByteArray::fromStdString(body.dump()), status);
    }
    // Answers both kinds of request: an action other than "login" is treated as a services
    // request. A field that is absent reads as empty text and so ends in an ordinary refusal.
    QHttpServerResponse answer(const Json &body) {
        const QString email = QString::fromStdString(body.value("email", ""));
        if (body["action"] == "login") {
            requests << QStringLiteral("login ") + email;
            // The contains() test comes first because operator[] on a QHash would insert an empty
            // account for an unknown e-mail. The refusal itself has status 200, with the error in
            // the body.
            if (!accounts.contains(email) || accounts[email].password != QString::fromStdString(body.value("password", "")))
                return json({{"result", "error"}, {"message", "Invalid login"}});
            // The number follows from how many tokens are known: a second sign-in gets tok-2, and
            // after tokens.clear() the next one is tok-1 again. The tests below rely on this to
            // tell sign-ins apart.
            const QString token = QStringLiteral("tok-%1").arg(tokens.size() + 1);
            tokens.insert(token, email);
            return json({{"result", "success"},
                         {"token", token.toStdString()},
                         {"account", {{"id", 7}, {"email", email.toStdString()}, {"name", "Client"}, {"status", "Active"}}}});
        }
        const QString token = QString::fromStdString(body.value("token", ""));
        requests << QStringLiteral("services ") + token;
        // Comes before the token check, so a forced failure leaves the token valid on the portal's
        // side.
        if (failServices)
            return json({{"result", "error"}, {"message", "Portal down"}}, QHttpServerResponse::StatusCode(failServices));
        if (!tokens.contains(token))
            return json({{"result", "error"}, {"message", "Token expired"}}, QHttpServerResponse::StatusCode::Unauthorized);
        // The services are looked up at the time of the answer, so a change to the account shows
        // with the same token, without a new sign-in.
        return json({{"result", "success"}, {"services", accounts[tokens[token]].services}});
    }

    // Declared after the lists its handlers write to, so it is destroyed before them.
    QHttpServer _server;
    quint16 _port = 0;
};

// A core whose configuration check refuses files holding "invalid".
class CheckingCore : public FakeCoreHandler {
public:
    // An empty text means the configuration is accepted. A file that cannot be opened is refused
    // just like one holding "invalid".
    QCoro::Task<QString> validateConfig(QString path) override {
        QFile file(path);
        const bool readable = file.open(QIODevice::ReadOnly);
        co_return readable && !file.readAll().contains("invalid") ? QString() : QStringLiteral("not a configuration");
    }
};

// Builds one service as the portal sends it. The status goes through unchanged, so tests can vary
// its spelling, and the fixed password is the text the cache test searches for.
Json service(qint64 id, const QString &name, const QString &status, const QString &url = {}) {
    return {{"id", id}, {"productName", name.toStdString()}, {"status", status.toStdString()},
            {"subscriptionUrl", url.toStdString()}, {"password", "svc-secret"}};
}

// Keeps the order of the list, so comparing the result checks the order of the services too.
QList<qint64> idsOf(const QList<WhmcsService> &services) {
    QList<qint64> ids;
    for (const WhmcsService &s : services)
        ids << s.id;
    return ids;
}

} // namespace

// Runs each test against a fresh portal, core and database, made in init() and dropped in
// cleanup(). The container is the part that startContainer() can replace in the middle of a test
// to play a restart, while the others live on. Work goes on between steps, so the tests wait with
// await() or spinUntil() before they compare.
class WhmcsSessionTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    SystemClock _realClock;
    std::unique_ptr<Portal> _portal;
    std::unique_ptr<CheckingCore> _core;
    std::unique_ptr<DbFolder> _folder;
    std::unique_ptr<Database> _db;
    std::unique_ptr<DataAccess> _access;
    std::unique_ptr<Container> _container;
    std::unique_ptr<NoticeRecorder> _notices;

    const QString _email = QStringLiteral("client@example.com");
    const QString _password = QStringLiteral("s3cret-pass");

    WhmcsSession &session() { return _container->notifier(whmcsSessionProvider); }
    // The reference points into the container, so it must not be held across startContainer().
    // Tests that need an earlier value copy it first, as with `shown`.
    const WhmcsSessionState &state() { return _container->read(whmcsSessionProvider); }
    AppSettingProps settings() { return _container->read(appSettingProvider); }
    void changeSettings(const std::function<void(AppSettingProps &)> &change) {
        _container->notifier(appSettingProvider).update([&](const AppSettingProps &s) { return s.copyWith(change); });
    }
    QList<Profile> profiles() { return _container->read(profilesProvider); }
    // Id 0 means that no profile is managed. The result is also empty when the settings name an id
    // that the profile list does not hold, which can be the case for a moment while a profile is
    // being written.
    std::optional<Profile> managed() {
        for (const Profile &p : profiles())
            if (p.id != 0 && p.id == settings().whmcsManagedProfileId)
                return p;
        return std::nullopt;
    }
    QByteArray fileOf(qint64 id) {
        QFile file(appPath().getProfilePath(id));
        // The marker text tells a file that is not there from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // A new process: a fresh container over the same database and the given settings.
    void startContainer(const AppSettingProps &settings, const QString &serverUrl) {
        // Callers often pass settings(), read from the container that is dropped here. That works
        // because settings() returns a copy, which lives until this call ends.
        _notices.reset();
        _container.reset();
        globalState().resetForTest();
        _notices = std::make_unique<NoticeRecorder>();
        // The database access and the core are lent by pointer and carry over from the previous
        // container. The session, its token included, starts anew, so what survives is what the
        // settings and the database hold.
        _container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(_access.get()), coreHandlerProvider.seed(_core.get()), initProvider.seed(true),
            appSettingProvider.seed(settings), whmcsServerUrlProvider.seed(serverUrl)});
        globalState().setContainer(*_container);
        _container->read(profilesProvider);
        // Waits for the profile stream's future, so that a test does not start on a list that has
        // yet to be read.
        await(_container->future(profilesStreamProvider));
    }
    void login(const QString &password, bool save = true) {
        // The blanks around the e-mail and the address are deliberate: the portal looks up the
        // exact e-mail, so a sign-in works only if the session trims it.
        await(session().login(QStringLiteral("  ") + _email + QStringLiteral(" "), password, save,
                              QStringLiteral(" ") + _portal->address()));
    }

private Q_SLOTS:
    // Runs once before the first init() and points the app's directories into a temporary folder,
    // so profile files never land in the user's own. The lambdas hold copies of the paths because
    // they outlive this function.
    void initTestCase() {
        const QString home = _home.filePath(QStringLiteral("home"));
        const QString temporary = _home.filePath(QStringLiteral("tmp"));
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}, {}});
        QDir().mkpath(temporary);
    }

    // Runs before each test and before each data row, so rows cannot affect one another.
    void init() {
        _portal = std::make_unique<Portal>();
        // The status is spelled "active" and "ACTIVE" on purpose: both count as active, and
        // "Cancelled" is filtered out. What remains is 1 and 3, the ids that the tests expect.
        _portal->accounts.insert(_email, Account{_password, Json::array({
            service(1, QStringLiteral("Basic"), QStringLiteral("active"), _portal->subscription(QStringLiteral("basic"))),
            service(2, QStringLiteral("Old"), QStringLiteral("Cancelled"), _portal->subscription(QStringLiteral("old"))),
            service(3, QStringLiteral("Pro"), QStringLiteral("ACTIVE"), _portal->subscription(QStringLiteral("pro"))),
        })});
        // The two bodies differ, so the content of the profile file shows which plan was
        // downloaded.
        _portal->subscriptions.insert(QStringLiteral("basic"), "mode: rule\n");
        _portal->subscriptions.insert(QStringLiteral("pro"), "mode: global\n");
        _core = std::make_unique<CheckingCore>();
        _folder = std::make_unique<DbFolder>();
        _db = _folder->open(_realClock);
        _access = std::make_unique<DataAccess>(*_db);
        startContainer(AppSettingProps{}, _portal->address());
    }
    void cleanup() {
        // The container goes first because it was given pointers to the data access and the core.
        // The database follows its access object, and the folder is removed once the database is
        // closed.
        _container.reset();
        _notices.reset();
        globalState().resetForTest();
        _access.reset();
        _db.reset();
        _folder.reset();
        _core.reset();
        _portal.reset();
    }

    void signInKeepsTheActiveServicesAndCachesThem() {
        // Set up before the sign-in, so that its whole log output can be searched for the
        // password.
        ConsoleCapture console;
        login(_password, false);
        QCOMPARE(_portal->requests, (QStringList{QStringLiteral("login ") + _email, QStringLiteral("services tok-1")}));
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
        QCOMPARE(state().account->email, _email); // the services answer has none: the sign-in's
        QCOMPARE(idsOf(state().services), (QList<qint64>{1, 3}));
        QCOMPARE(state().errorKind, std::nullopt);
        QVERIFY(!state().isSample && !state().refreshing);
        // The e-mail is kept trimmed, the password only when asked to.
        QCOMPARE(settings().whmcsEmail, _email);
        QCOMPARE(settings().whmcsPassword, QString());
        QVERIFY(!settings().whmcsSavePassword);
        // The cache holds the active services only, and decodes to what is shown.
        const std::optional<WhmcsServices> cached = WhmcsSession::_decodeCache(settings().whmcsCache);
        QVERIFY(cached);
        QCOMPARE(cached->services, state().services);
        QCOMPARE(cached->account, state().account);
        // The portal sends this password with each service, but the cache is stored with the
        // settings and must not contain it.
        QVERIFY(!settings().whmcsCache.contains(QStringLiteral("svc-secret")));
        QVERIFY(!console.contains(_password));

        // Without a saved password a new process does not restore the session.
        startContainer(settings(), _portal->address());
        // Cleared so that the list shows what restore() alone sends.
        _portal->requests.clear();
        await(session().restore());
        QCOMPARE(state().status, WhmcsStatus::idle);
        QVERIFY(_portal->requests.isEmpty());
    }

    // Qt calls this slot before init(), when there is no portal and no port yet. The rows write
    // "portal" instead, and the test puts the real address in.
    void failuresEndInTheErrorFields_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("factoryFails");
        QTest::addColumn<WhmcsErrorKind>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused sign-in") << "portal" << "wrong" << false << WhmcsErrorKind::server << "Invalid login";
        QTest::newRow("no server address") << "" << "pw-1" << false << WhmcsErrorKind::config << "";
        // The expected message names the resolved address, with /login added to what was typed.
        QTest::newRow("plain http to another host") << "http://portal.example.com" << "pw-2" << false
                                                   << WhmcsErrorKind::config << "the portal address must use https: http://portal.example.com/login";
        QTest::newRow("nothing listening") << "http://127.0.0.1:1/portal" << "pw-3" << false << WhmcsErrorKind::network << "";
        // The factory throws an AppException, which is not the portal client's own type. The
        // session has to turn it into a network failure that keeps its text, and not let it
        // escape.
        QTest::newRow("not the portal's own failure") << "portal" << "pw-4" << true << WhmcsErrorKind::network << "no client";
    }
    void failuresEndInTheErrorFields() {
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(bool, factoryFails);
        QFETCH(WhmcsErrorKind, kind);
        QFETCH(QString, message);
        if (factoryFails)
            _container->notifier(whmcsClientFactoryProvider).setValue(WhmcsClientFactory{[](const QString &, const QString &) -> WhmcsClient {
                throw AppException(QStringLiteral("no client"));
            }});
        ConsoleCapture console;
        await(session().login(_email, password, true, server == u"portal" ? _portal->address() : server));
        QCOMPARE(state().status, WhmcsStatus::failure);
        QCOMPARE(state().errorKind, std::optional<WhmcsErrorKind>(kind));
        // The network row with an empty message is skipped because the wording of a refused
        // connection is not fixed. The row expecting "no client" is still compared.
        if (kind != WhmcsErrorKind::network || !message.isEmpty())
            QCOMPARE(state().errorMessage, message);
        QVERIFY(state().services.isEmpty() && !state().isBusy());
        QVERIFY(!console.contains(password));

        // The session is not stuck: a later sign-in runs.
        _container->notifier(whmcsClientFactoryProvider).setValue(WhmcsClientFactory{[](const QString &url, const QString &) {
            return WhmcsClient(url);
        }});
        // Covers the row whose factory threw as well, since a working factory has just been put
        // back.
        login(_password);
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
        QCOMPARE(state().errorMessage, QString());
    }

    void restoreShowsTheCacheWithoutARequest() {
        login(_password);
        QVERIFY(settings().whmcsSavePassword);
        QCOMPARE(settings().whmcsPassword, _password);
        // Copied, because the restarts below destroy the container that holds the state.
        const QList<WhmcsService> shown = state().services;
        const QString cache = settings().whmcsCache;

        // `signsIn` says whether restore() has to ask the portal: an unusable cache must lead to a
        // sign-in with the saved credentials and not to an error.
        const struct {
            const char *name;
            QString cache;
            bool signsIn;
        } cases[] = {
            {"empty cache", QString(), true},
            {"damaged cache", QStringLiteral("{\"services\": [1,"), true},
            {"foreign cache", QStringLiteral("[1, 2]"), true},
            {"valid cache", cache, false},
        };
        // The settings come from the turn before, with the cache replaced. The valid cache has to
        // stay last, because the step after the loop needs a session that was restored without
        // signing in.
        for (const auto &c : cases) {
            AppSettingProps saved = settings().copyWith([&](AppSettingProps &s) { s.whmcsCache = c.cache; });
            startContainer(saved, _portal->address());
            _portal->requests.clear();
            await(session().restore());
            // Reads as "requests were made exactly when a sign-in is expected".
            QVERIFY2(_portal->requests.isEmpty() != c.signsIn, c.name);
            QCOMPARE(state().status, WhmcsStatus::loggedIn);
            QCOMPARE(state().services, shown);
            await(session().restore()); // only from idle
            // A sign-in makes two requests, login and services. The second restore() must leave
            // the count at 2, or at 0 when the cache was used.
            QVERIFY2(_portal->requests.size() == (c.signsIn ? 2 : 0), c.name);
        }

        // A restored session refreshes with the saved credentials: it holds no token, so it signs in.
        _portal->requests.clear();
        await(session().refresh());
        QCOMPARE(_portal->requests.first(), QStringLiteral("login ") + _email);
        QCOMPARE(state().status, WhmcsStatus::loggedIn);

        // Without a portal address nothing is restored.
        startContainer(settings(), QString());
        // The credentials are still saved here, so it is the empty address alone that keeps the
        // session idle.
        await(session().restore());
        QCOMPARE(state().status, WhmcsStatus::idle);
    }

    void refreshKeepsTheSessionSignedIn() {
        login(_password);
        const QList<WhmcsService> shown = state().services;

        // While it runs the services stay visible; a portal failure keeps the session signed in.
        _portal->failServices = 500;
        // The task is shared so that the test can look at the state while the refresh is under way
        // and wait for its end afterwards.
        auto refreshing = share(session().refresh());
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
        QVERIFY(state().refreshing && state().isBusy());
        QCOMPARE(state().services, shown);
        await(awaitShared(refreshing));
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
        QCOMPARE(state().services, shown);
        // The error sits beside a session that is still signed in: a failed refresh fills the
        // error fields without changing the status or the list.
        QCOMPARE(state().errorKind, std::optional<WhmcsErrorKind>(WhmcsErrorKind::server));
        QCOMPARE(state().errorMessage, QStringLiteral("Portal down"));
        QVERIFY(!state().refreshing);

        // The failure dropped the token: the next refresh signs in again, and picks up the new list.
        _portal->failServices = 0;
        _portal->accounts[_email].services.push_back(service(4, QStringLiteral("Extra"), QStringLiteral("Active")));
        _portal->requests.clear();
        await(session().refresh());
        // The portal still knows tok-1, so the new sign-in gets tok-2. Seeing "login" first proves
        // that the session had given up its old token after the failure.
        QCOMPARE(_portal->requests, (QStringList{QStringLiteral("login ") + _email, QStringLiteral("services tok-2")}));
        QCOMPARE(idsOf(state().services), (QList<qint64>{1, 3, 4}));
        QCOMPARE(state().errorKind, std::nullopt);

        // An expired token: exactly one fresh sign-in, then one services request.
        _portal->tokens.clear();
        _portal->requests.clear();
        await(session().refresh());
        // The portal refuses tok-2 with 401 and the session signs in once more. With the token
        // table emptied, the new token is tok-1 again.
        QCOMPARE(_portal->requests, (QStringList{QStringLiteral("services tok-2"), QStringLiteral("login ") + _email,
                                                 QStringLiteral("services tok-1")}));
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
        QCOMPARE(state().errorKind, std::nullopt);

        // When the fresh sign-in fails too, the error fields say why.
        _portal->tokens.clear();
        _portal->accounts[_email].password = QStringLiteral("changed");
        _portal->requests.clear();
        await(session().refresh());
        // The list ends at the refused sign-in: no further services request follows and the
        // sign-in is not repeated.
        QCOMPARE(_portal->requests, (QStringList{QStringLiteral("services tok-1"), QStringLiteral("login ") + _email}));
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
        // The message comes from the sign-in, the last thing that failed, and not from the "Token
        // expired" answer before it.
        QCOMPARE(state().errorMessage, QStringLiteral("Invalid login"));

        // A failed session refreshes as a full load.
        startContainer(settings(), _portal->address());
        await(session().login(_email, QStringLiteral("wrong"), false, _portal->address()));
        QCOMPARE(state().status, WhmcsStatus::failure);
        auto again = share(session().refresh());
        // With no services to keep on screen, a refresh after a failure shows as loading and not
        // as a signed-in session with `refreshing` set.
        QCOMPARE(state().status, WhmcsStatus::loading);
        await(awaitShared(again));
        // The account's password is now "changed", so this load fails again, which is what the
        // test wants.
        QCOMPARE(state().status, WhmcsStatus::failure);
    }

    void loadsCoalesceAndALoginDuringALoadLoadsAgain() {
        _portal->accounts.insert(QStringLiteral("other@example.com"),
                                 Account{QStringLiteral("pw2"), Json::array({service(9, QStringLiteral("Other"), QStringLiteral("Active"))})});
        // Left unfinished on purpose, so that the calls below meet a load in progress.
        auto first = share(session().login(_email, _password, false, _portal->address()));
        QCOMPARE(state().status, WhmcsStatus::loading);
        // A refresh while loading does nothing; a second sign-in waits and then loads with its
        // own credentials.
        await(session().refresh());
        auto second = share(session().login(QStringLiteral("other@example.com"), QStringLiteral("pw2"), false, _portal->address()));
        await(awaitShared(first));
        await(awaitShared(second));
        // The order shows that the loads do not overlap: both requests of the first are done
        // before the second signs in. The refresh made in between has left no trace.
        QCOMPARE(_portal->requests, (QStringList{QStringLiteral("login ") + _email, QStringLiteral("services tok-1"),
                                                 QStringLiteral("login other@example.com"), QStringLiteral("services tok-2")}));
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
        QCOMPARE(state().account->email, QStringLiteral("other@example.com"));
        QCOMPARE(idsOf(state().services), QList<qint64>{9});
        // The settings follow the later sign-in, like the account and the services above.
        QCOMPARE(settings().whmcsEmail, QStringLiteral("other@example.com"));

        // Two refreshes at once make one exchange.
        _portal->requests.clear();
        auto refreshing = share(session().refresh());
        // This call finds a refresh running and adds no request of its own. The token is still
        // good, so one services request is all the portal sees.
        await(session().refresh());
        await(awaitShared(refreshing));
        QCOMPARE(_portal->requests, QStringList{QStringLiteral("services tok-2")});
    }

    void logoutForgetsTheSessionButKeepsTheManagedProfile() {
        login(_password);
        // Both ids are written by hand; no profile 77 is created. The test is about which settings
        // a sign-out clears and which it keeps.
        changeSettings([](AppSettingProps &s) {
            s.whmcsActiveServiceId = 3;
            s.whmcsManagedProfileId = 77;
        });
        session().logout();
        QCOMPARE(state(), WhmcsSessionState{});
        QCOMPARE(settings().whmcsEmail, _email);
        QCOMPARE(settings().whmcsPassword, QString());
        QVERIFY(!settings().whmcsSavePassword);
        QCOMPARE(settings().whmcsCache, QString());
        QCOMPARE(settings().whmcsActiveServiceId, qint64(3));
        QCOMPARE(settings().whmcsManagedProfileId, qint64(77));
        // The id kept in the settings is enough for the profile to count as managed after the
        // sign-out.
        QVERIFY(_container->notifier(profilesActionProvider).isManagedProfile(77));

        // A sign-out during a load wins: the answer that arrives afterwards is dropped.
        auto loading = share(session().login(_email, _password, true, _portal->address()));
        session().logout();
        await(awaitShared(loading));
        QCOMPARE(state(), WhmcsSessionState{});
        // The late answer must not fill the cache either, or the next start could bring back a
        // session the user had ended.
        QCOMPARE(settings().whmcsCache, QString());
        login(_password);
        QCOMPARE(state().status, WhmcsStatus::loggedIn);
    }

    void planSyncCreatesUpdatesAndKeepsTheManagedProfile() {
        // Reading the provider brings the sync to life; it has to be there before the sign-in
        // whose services it should act on.
        _container->read(whmcsPlanSyncProvider);
        changeSettings([](AppSettingProps &s) { s.whmcsActiveServiceId = 2; }); // not among the active ones
        login(_password);
        // The chosen id falls back to the first service with an address; the new profile is current.
        // The profile becomes current once its row is written.
        QVERIFY(spinUntil([&] { return managed() && _container->read(currentProfileIdProvider) == managed()->id; }));
        QCOMPARE(settings().whmcsActiveServiceId, qint64(1));
        QCOMPARE(managed()->label, QStringLiteral("Basic"));
        QCOMPARE(managed()->url, _portal->subscription(QStringLiteral("basic")));
        QCOMPARE(fileOf(managed()->id), QByteArray("mode: rule\n"));
        // Kept to prove that later plan changes update this same profile and do not add another.
        const qint64 id = managed()->id;
        // Asks the database itself, since the container's list could show the profile before its
        // row is stored.
        QVERIFY(spinUntil([&] { return rowsOf(*_db, QStringLiteral("SELECT id FROM profiles")) == QStringList{QString::number(id)}; }));

        // The same plan again changes nothing.
        _portal->downloads.clear();
        await(session().refresh());
        // Waits for a sync pass to finish. Without it the empty download list could just mean that
        // the sync had not got round to it yet.
        await(_container->notifier(whmcsPlanSyncProvider)._settleOnce());
        QVERIFY(_portal->downloads.isEmpty());

        // Choosing another plan moves the managed profile to it.
        session().useService(3);
        // Label and file may change at different moments, so the wait covers both. The file is
        // looked up under the old id, which has to stay in use.
        QVERIFY(spinUntil([&] { return managed()->label == u"Pro" && fileOf(id) == "mode: global\n"; }));
        QCOMPARE(managed()->id, id);
        QCOMPARE(managed()->url, _portal->subscription(QStringLiteral("pro")));
        // A renamed product renames the profile.
        _portal->accounts[_email].services[2]["productName"] = "Pro Max";
        // Index 2 is Pro in the portal's own array, where the cancelled service still takes index
        // 1.
        await(session().refresh());
        QVERIFY(spinUntil([&] {
            // Also waits until the update is no longer marked as running, so that the next steps
            // do not meet a download left over from this one.
            return managed()->label == u"Pro Max" &&
                   !_container->read(updatingKeysProvider).contains(QStringLiteral("profile_%1").arg(id));
        }));
        QCOMPARE(profiles().size(), 1);

        // Sample sessions and services without an address are left alone.
        _portal->downloads.clear();
        // Service 5 has an empty subscription address, so there is nothing to download and the
        // managed profile must stay as it is.
        _portal->accounts[_email].services = Json::array({service(5, QStringLiteral("Bare"), QStringLiteral("Active"))});
        await(session().refresh());
        await(_container->notifier(whmcsPlanSyncProvider)._settleOnce());
        _container->notifier(whmcsSampleEnabledProvider).setValue(true);
        // With samples enabled and no server address, the sign-in yields the sample session, whose
        // made-up subscriptions must not be fetched.
        await(session().login(_email, _password, true, QString()));
        QVERIFY(state().isSample);
        await(_container->notifier(whmcsPlanSyncProvider)._settleOnce());
        QVERIFY(_portal->downloads.isEmpty());
        // The list follows the database, whose readings may arrive after the writes.
        QVERIFY(spinUntil([&] { return managed()->label == u"Pro Max"; }));
        // Covers the whole test: none of the syncs above may have reported a problem to the user.
        QVERIFY(_notices->notices.isEmpty());
    }

    void aFailedProfileUpdateIsRetriedAtTheNextSync() {
        _container->read(whmcsPlanSyncProvider);
        login(_password);
        QVERIFY(spinUntil([&] { return managed().has_value(); }));
        const qint64 id = managed()->id;

        // The new plan's subscription is refused by the core: the update fails and is reported.
        _portal->subscriptions.insert(QStringLiteral("moved"), "invalid: [\n");
        // Changes nothing but the address, so the new address alone has to set off the update.
        _portal->accounts[_email].services[0]["subscriptionUrl"] = _portal->subscription(QStringLiteral("moved")).toStdString();
        ConsoleCapture console;
        await(session().refresh());
        QVERIFY(spinUntil([&] { return !_notices->notices.isEmpty(); }));
        // The notice may come before the update has been wound up, and the file is compared only
        // after that.
        QVERIFY(spinUntil([&] { return !_container->read(updatingKeysProvider).contains(QStringLiteral("profile_%1").arg(id)); }));
        QCOMPARE(_notices->notices.size(), 1);
        // This is the text that CheckingCore returns, so the notice carries the core's own reason
        // for the refusal.
        QVERIFY(_notices->notices.first().first.contains(QStringLiteral("not a configuration")));
        // The refused download must not replace the last good configuration.
        QCOMPARE(fileOf(id), QByteArray("mode: rule\n"));
        QVERIFY(!console.contains(_password));

        // The next trigger tries again, although the stored profile already carries the address.
        _portal->subscriptions.insert(QStringLiteral("moved"), "mode: direct\n");
        _portal->downloads.clear();
        await(session().refresh());
        QVERIFY(spinUntil([&] { return fileOf(id) == "mode: direct\n"; }));
        QCOMPARE(managed()->url, _portal->subscription(QStringLiteral("moved")));
        // Exactly one download: the retry fetches the plan once and does not repeat it after
        // success.
        QCOMPARE(_portal->downloads, QStringList{QStringLiteral("moved")});

        // Once it succeeded, the plan counts as synced.
        _portal->downloads.clear();
        await(session().refresh());
        await(_container->notifier(whmcsPlanSyncProvider)._settleOnce());
        QVERIFY(_portal->downloads.isEmpty());
    }

    void managedProfileCreationFailureLeavesNothingManaged() {
        // With its body gone, the portal answers 404 for this plan, so the very first download of
        // a profile fails.
        _portal->subscriptions.remove(QStringLiteral("basic"));
        changeSettings([](AppSettingProps &s) { s.whmcsActiveServiceId = 1; });
        _container->read(whmcsPlanSyncProvider);
        ConsoleCapture console;
        login(_password);
        // The log line is the sign that the attempt has failed. There is no profile to wait for,
        // and checking earlier would prove nothing.
        QVERIFY(spinUntil([&] { return console.contains(QStringLiteral("Add profile ===> ")); }));
        QCOMPARE(_portal->downloads, QStringList{QStringLiteral("basic")});
        // The id must remain 0; had the failed attempt stored one, the settings would point to a
        // profile that does not exist.
        QCOMPARE(settings().whmcsManagedProfileId, qint64(0));
        QVERIFY(profiles().isEmpty());

        // The next trigger creates it.
        _portal->subscriptions.insert(QStringLiteral("basic"), "mode: rule\n");
        await(session().refresh());
        QVERIFY(spinUntil([&] { return managed().has_value(); }));
        // Counts over the whole test: the failed attempt and the one that worked.
        QCOMPARE(_portal->downloads.size(), 2);
    }
};

// Supplies main() with a core application and no GUI, which is enough for the sockets, timers and
// database used here.
QTEST_GUILESS_MAIN(WhmcsSessionTest)
#include "whmcs_session_test.moc"
