// Renders a profile's override page for each override type (standard with added rules, a target
// and the global rules page, script with a chosen script, custom with the quick-fill banner) in
// light and dark at the mobile and desktop widths into PNG files under the build folder, from a
// seeded home directory; fails when QML logs any warning.

#include "../core_handler_fake.h"
#include "showcase_runner.h"
#include "common/app_path.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "profile_and_network/profile_ops.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/cell_index.h"
#include "ui/kit/control_style.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_overwrite_page_screenshots {

namespace {
using screenshots::settle;

// Reads a profile's file (JSON) as its configuration.
class FileCore : public FakeCoreHandler {
public:
    // A profile without a readable file gives an empty object instead of an error. The path comes
    // from appPath(), so the directory queries must be set before a call.
    QCoro::Task<Json> getConfig(qint64 profileId) override {
        QFile file(appPath().getProfilePath(profileId));
        co_return Json::parse(file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("{}"));
    }
};

// Shared by all three profiles. The group names matter: the standard profile's matchTarget is
// "Auto", which is the second group here.
const char *profileConfig = R"({
  "proxies": [{"name": "HK 01", "type": "ss"}, {"name": "JP 02", "type": "vmess"}],
  "proxy-groups": [{"name": "Proxy", "type": "select", "proxies": ["HK 01", "JP 02"]},
                   {"name": "Auto", "type": "url-test", "proxies": ["HK 01", "JP 02"]}],
  "rules": ["DOMAIN-SUFFIX,example.com,Proxy", "GEOIP,CN,DIRECT", "MATCH,Proxy"]
})";

// Writes the configuration file and returns the profile; the caller still has to hand the result
// to profilesProvider. The fixed id replaces the generated one before the path is built, so the
// file and the profile agree.
Profile storedProfile(Container &container, qint64 id, const QString &label, OverwriteType type) {
    Profile p = Profile::normal(label);
    p.id = id;
    p.overwriteType = type;
    // QFile creates the file but not its missing parent directories.
    QDir().mkpath(QFileInfo(appPath().getProfilePath(id)).path());
    QFile file(appPath().getProfilePath(id));
    if (file.open(QIODevice::WriteOnly))
        file.write(profileConfig);
    Q_UNUSED(container);
    return p;
}

} // namespace

OSTREL_GROUPED_MAIN(views_overwrite_page_screenshots) {
    // Has to precede the first Quick window, because Qt Quick picks its backend then; the software
    // one needs no GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir home;
    // The lambdas hold home by reference and run on demand, so home is declared first and outlives
    // whatever asks for a path.
    setDirectoryQueries({[&] { return home.filePath(QStringLiteral("home")); }, [&] { return home.filePath(QStringLiteral("tmp")); },
                         [&] { return home.filePath(QStringLiteral("cache")); },
                         [&] { return home.filePath(QStringLiteral("downloads")); }, [] { return QString(); }});
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    screenshots::countWarnings();
    FakeClock clock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);
    AppLocalizations::load(Locale{QStringLiteral("en")});
    registerStateBridgeTypes();

    // The seeded home: three profiles, one of each override type, two scripts and a global rule.
    FileCore core;
    // The container keeps a pointer to core, so core is declared before it and destroyed after it.
    Container container({coreHandlerProvider.seed(&core)});
    QList<Script> scripts;
    for (const QString &label : {QStringLiteral("Add ad rules"), QStringLiteral("Rename groups")}) {
        scripts << ScriptExt::save(Script::create(label), QStringLiteral("const main = (config) => config;"));
        container.notifier(scriptsProvider).put(scripts.last());
    }
    // Ids 21 to 23 are fixed so that profileOf below can name them as text.
    Profile standard = storedProfile(container, 21, QStringLiteral("Standard"), OverwriteType::standard);
    standard.matchTarget = QStringLiteral("Auto");
    Profile script = storedProfile(container, 22, QStringLiteral("Script"), OverwriteType::script);
    // After the loop the last script is "Rename groups", so that is the one shown as chosen.
    script.scriptId = scripts.last().id;
    const Profile custom = storedProfile(container, 23, QStringLiteral("Custom"), OverwriteType::custom);
    container.notifier(profilesProvider).setAndReorder({standard, script, custom});
    settle(30);
    // The callback ignores the values; the handle stays in a local so that listening lasts through
    // the writes below.
    const auto held = container.listen(profileAddedRulesProvider(21), [](const AsyncValue<QList<Rule>> *, const AsyncValue<QList<Rule>> &) {});
    for (const QString &line : {QStringLiteral("DOMAIN-SUFFIX,ads.example,REJECT"), QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"),
                                QStringLiteral("DOMAIN,video.example,MATCH")})
        container.notifier(profileAddedRulesProvider(21)).put(Rule::parse(line));
    const Rule global = Rule::parse(QStringLiteral("DOMAIN-KEYWORD,tracker,REJECT"));
    // Only ruleId is set: a link without a profile is what makes the rule global.
    ProfileRuleLink link;
    link.ruleId = global.id;
    // This function is no coroutine and cannot await, so the task is kept in a local and settle
    // gives it time to finish before a page reads the rules.
    QCoro::Task<void> restoring = database().restore({}, {}, {global}, {link}, {});
    settle(60);

    // Declared after the container, so the engine goes first and its QML never outlives the state
    // it reads.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, container);
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/views_qml/OverwritePageShowcase.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Three pages show profile 21. A page missing here would get an empty profileId, so a new page
    // needs an entry both here and in the list below.
    const QHash<QString, QString> profileOf{{QStringLiteral("standard"), QStringLiteral("21")},
                                           {QStringLiteral("matchTarget"), QStringLiteral("21")},
                                           {QStringLiteral("globalRules"), QStringLiteral("21")},
                                           {QStringLiteral("script"), QStringLiteral("22")},
                                           {QStringLiteral("custom"), QStringLiteral("23")}};
    return screenshots::renderShowcases(
        component, QStringLiteral("override"),
        {QStringLiteral("standard"), QStringLiteral("matchTarget"), QStringLiteral("globalRules"), QStringLiteral("script"),
         QStringLiteral("custom")},
        [&](QQuickItem *root, const QString &page) {
            // The QML root has to declare both properties; setProperty on an undeclared name only
            // adds a dynamic property that bindings do not see.
            root->setProperty("page", page);
            root->setProperty("profileId", profileOf.value(page));
        },
        [](QQuickItem *root, const QString &) {
            // Runs for each page, so the root needs both functions. The settle between them lets
            // the first step's changes take effect before the second builds on them.
            QMetaObject::invokeMethod(root, "showcase");
            settle(40);
            QMetaObject::invokeMethod(root, "next");
            settle(40);
        });
}

} // namespace views_overwrite_page_screenshots
