// Qt Quick tests of a profile's override page: a real database in a temporary home directory, a
// core that reads a profile's file (JSON, which is YAML too) as its configuration, and a data
// access that fails chosen writes. Notices and messages of the actions are recorded as texts.
// Motion is off; the English catalogue.

#include "app_test_env.h"
#include "../core_handler_fake.h"
#include "../state_test_support.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "profile_and_network/profile_ops.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

void registerAppLocalizationsForQml();

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_overwrite_page {

namespace {


QString profileFileText(qint64 id) {
    QFile file(appPath().getProfilePath(id));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Reads a profile's file as its configuration; a file holding "broken" fails, as a core would.
class FileCore : public FakeCoreHandler {
public:
    QCoro::Task<Json> getConfig(qint64 profileId) override {
        const QString text = profileFileText(profileId);
        if (text.contains(QStringLiteral("broken")))
            throw AppException(QStringLiteral("cannot parse the profile"));
        co_return Json::parse(text.toStdString());
    }
};

FileCore &core() {
    static FileCore c;
    return c;
}

FlakyAccess &access() {
    static FlakyAccess a(database());
    return a;
}

Container &testContainer() {
    static Container container({coreHandlerProvider.seed(&core()), dataAccessProvider.seed(&access())});
    return container;
}

// Transient notices of the actions, as texts (the page's own questions use the real dialogs).
struct RecordingNotices : DialogService {
    RecordingNotices() : DialogService(nullptr) {}
    QStringList shown;
    void showNotifier(const QString &text, MessageLevel level) override {
        shown << text;
        DialogService::showNotifier(text, level);
    }
};

RecordingNotices &notices() {
    static RecordingNotices d;
    return d;
}

// Waits until the stored profiles hold exactly these ids.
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

QStringList rows(const QString &sql) { return rowsOf(database(), sql); }

class TestProbe : public QObject {
    Q_OBJECT
public:
    // Stores a profile with the configuration text as its file; its id.
    Q_INVOKABLE QString addProfile(const QString &label, const QString &config) {
        Profile profile = Profile::normal(label);
        QDir().mkpath(QFileInfo(appPath().getProfilePath(profile.id)).path());
        QFile file(appPath().getProfilePath(profile.id));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(config.toUtf8());
        file.close();
        QList<qint64> ids;
        for (const Profile &p : testContainer().read(profilesProvider))
            ids << p.id;
        testContainer().notifier(profilesProvider).put(profile);
        settleStored(ids << profile.id);
        return idToQml(profile.id);
    }
    // The stored profile as {type, matchTarget (null when absent), scriptId ("" when absent)}.
    Q_INVOKABLE QVariantMap stored(const QString &id) const {
        const QStringList found = rows(QStringLiteral("SELECT overwrite_type, match_target, script_id FROM profiles WHERE id = %1").arg(id));
        if (found.isEmpty())
            return {};
        const QStringList parts = found.first().split(u'|');
        return {{"type", parts.value(0)},
                {"matchTarget", parts.value(1) == u"NULL" ? QVariant::fromValue(nullptr) : QVariant(parts.value(1))},
                {"scriptId", parts.value(2) == u"NULL" ? QString() : parts.value(2)}};
    }
    // The stored rows of a profile's rule list of that scene ("added", "disabled", "custom") as
    // rule lines in their order; "global" gives the rules linked to no profile.
    Q_INVOKABLE QStringList storedRules(const QString &profileId, const QString &scene) const {
        const QString where = scene == u"global"
            ? QStringLiteral("l.profile_id IS NULL")
            : QStringLiteral("l.profile_id = %1 AND l.scene = '%2'").arg(profileId, scene);
        return rows(QStringLiteral("SELECT r.rule_action || ',' || IFNULL(r.content || ',', '') || IFNULL(r.rule_target, '') FROM rules r JOIN profile_rule_mapping l ON l.rule_id = r.id WHERE %1 "
                                   "ORDER BY l.\"order\"").arg(where));
    }
    Q_INVOKABLE QStringList storedGroups(const QString &profileId) const {
        return rows(QStringLiteral("SELECT name FROM proxy_groups WHERE profile_id = %1 ORDER BY \"order\"").arg(profileId));
    }
    // A global added rule (linked to no profile), as older stored data holds them; its id.
    Q_INVOKABLE QString addGlobalRule(const QString &line) {
        const Rule rule = Rule::parse(line);
        await(database().restore({}, {}, {rule}, {ProfileRuleLink{.profileId = std::nullopt, .ruleId = rule.id}}, {}));
        return idToQml(rule.id);
    }
    // Custom data written directly, as an earlier edit would have.
    Q_INVOKABLE void setCustomData(const QString &profileId, const QStringList &groups, const QStringList &rules) {
        QList<ProxyGroup> groupList;
        for (const QString &name : groups)
            groupList << ProxyGroup{.id = snowflake().id(), .name = name, .proxies = QList<QString>{QStringLiteral("DIRECT")}};
        QList<Rule> ruleList;
        for (const QString &line : rules)
            ruleList << Rule::parse(line);
        await(database().setProfileCustomData(*idFromQml(profileId), groupList, ruleList));
    }
    // An override script; its id.
    Q_INVOKABLE QString addScript(const QString &label) {
        const Script script = ScriptExt::save(Script::create(label), QStringLiteral("const main = (config) => config;"));
        testContainer().notifier(scriptsProvider).put(script);
        return idToQml(script.id);
    }
    Q_INVOKABLE void failNext(const QString &write) { access().failNext(write); }
    // While on, the database refuses to link custom rules: a custom-data write fails after its
    // groups have been written inside the same transaction.
    Q_INVOKABLE void refuseCustomRules(bool on) {
        execOn(database(), on ? QStringLiteral("CREATE TRIGGER refuse_custom BEFORE INSERT ON profile_rule_mapping "
                                               "WHEN NEW.scene = 'custom' BEGIN SELECT RAISE(ABORT, 'custom rules refused'); END")
                              : QStringLiteral("DROP TRIGGER IF EXISTS refuse_custom"));
    }
    Q_INVOKABLE QStringList notices() const { return views_overwrite_page::notices().shown; }
    Q_INVOKABLE void clear() {
        views_overwrite_page::notices().shown.clear();
        access().failing.clear();
        refuseCustomRules(false);
        QList<qint64> ids;
        for (const Profile &p : testContainer().read(profilesProvider))
            ids << p.id;
        settleStored(ids);
        testContainer().notifier(profilesProvider).setAndReorder({});
        settleStored({});
        for (const char *table : {"profile_rule_mapping", "rules", "proxy_groups", "scripts"})
            execOn(database(), QStringLiteral("DELETE FROM ") + QLatin1String(table));
    }
};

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
        globalState().setDialogs(&notices());
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        globalState().setContainer(testContainer());
        installStateContainer(*engine, testContainer());
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<TestProbe>("OverwritePageTest", 1, 0, "TestProbe",
                                                [](QQmlEngine *, QJSEngine *) -> QObject * { return new TestProbe; });
    }
};

} // namespace

} // namespace views_overwrite_page

QUICK_TEST_MAIN_WITH_SETUP(views_overwrite_page, views_overwrite_page::Setup)
#include "overwrite_page_main.moc"
