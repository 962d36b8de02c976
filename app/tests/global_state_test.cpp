#include "console_capture.h"
#include "task_test_support.h"

#include "profile_and_network/request.h"
#include "l10n/app_localization_delegate.h"
#include "l10n/app_localizations.h"
#include "manager/locale_manager.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"

#include <QCoreApplication>
#include <QSet>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Records what would be shown to the user.
class RecordingDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;
        QString text;
        QString titleOrLevel;
    };
    QList<Shown> shown;
    bool failNotice = false;

    void showNotifier(const QString &text, MessageLevel level) override {
        if (failNotice)
            throw AppException(QStringLiteral("no overlay"));
        shown.append({QStringLiteral("notice"), text, enumName(level)});
    }
    QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions options) override {
        shown.append({QStringLiteral("dialog"), message, options.title.value_or(QString())});
        co_return true;
    }
};

} // namespace

class GlobalStateTest : public QObject {
    Q_OBJECT

private:
    RecordingDialogs _dialogs;
    std::unique_ptr<Container> _container;
    FakeClock _clock;

private Q_SLOTS:
    void initTestCase() { AppLocalizations::load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt}); }
    void init() {
        setAppClock(&_clock);
        _dialogs.shown.clear();
        _dialogs.failNotice = false;
        _container = createAppContainer(AppState{}, Config{});
        globalState().setContainer(*_container);
        globalState().setDialogs(&_dialogs);
    }
    void cleanup() {
        globalState().resetForTest();
        settle();
        _container.reset();
        setAppClock(nullptr);
    }

    void safeRunGivesTheValueBetweenStartAndEnd() {
        QStringList steps;
        const auto result = runTask(globalState().safeRun(
            [&]() -> QCoro::Task<int> {
                steps << QStringLiteral("action");
                co_return 7;
            },
            SafeRunOptions{.onStart = [&] { steps << QStringLiteral("start"); },
                           .onEnd = [&] { steps << QStringLiteral("end"); }}));
        QCOMPARE(result, std::optional<int>(7));
        QCOMPARE(steps, (QStringList{QStringLiteral("start"), QStringLiteral("action"), QStringLiteral("end")}));
        QVERIFY(_dialogs.shown.isEmpty());
        // Plain functions and actions without a value run the same way.
        QCOMPARE(runTask(globalState().safeRun([] { return QStringLiteral("x"); })), std::optional<QString>(QStringLiteral("x")));
        QVERIFY(runTask(globalState().safeRun([] {})));
    }

    void safeRunReportsAFailure_data() {
        QTest::addColumn<bool>("silence");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("logPrefix");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shownTitle");
        QTest::newRow("silent, titled") << true << QStringLiteral("Update") << QStringLiteral("[APP] Update ===> boom, ")
                                        << QStringLiteral("notice") << QStringLiteral("error");
        QTest::newRow("dialog, no title") << false << QString() << QStringLiteral("[APP] boom, ")
                                          << QStringLiteral("dialog") << QStringLiteral("Tip");
        QTest::newRow("dialog, titled") << false << QStringLiteral("Import") << QStringLiteral("[APP] Import ===> boom, ")
                                        << QStringLiteral("dialog") << QStringLiteral("Import");
    }
    void safeRunReportsAFailure() {
        QFETCH(bool, silence);
        QFETCH(QString, title);
        QFETCH(QString, logPrefix);
        QFETCH(QString, kind);
        QFETCH(QString, shownTitle);
        ConsoleCapture console;
        int ends = 0;
        const auto result = runTask(globalState().safeRun(
            []() -> QCoro::Task<int> {
                throw MessageException(QStringLiteral("boom"));
                co_return 1;
            },
            SafeRunOptions{.title = title.isNull() ? std::nullopt : std::optional<QString>(title),
                           .silence = silence,
                           .onEnd = [&] { ++ends; }}));
        settle();
        QCOMPARE(result, std::optional<int>());
        QCOMPARE(ends, 1);
        QCOMPARE(console.lines.size(), 1);
        QVERIFY2(console.lines.first().startsWith(logPrefix), qPrintable(console.lines.first()));
        QCOMPARE(_dialogs.shown.size(), 1);
        QCOMPARE(_dialogs.shown.first().kind, kind);
        QCOMPARE(_dialogs.shown.first().text, QStringLiteral("boom")); // a MessageException shows its message
        QCOMPARE(_dialogs.shown.first().titleOrLevel, shownTitle);
    }

    void aFailingReportStillEndsAndPropagates() {
        ConsoleCapture console;
        _dialogs.failNotice = true;
        int ends = 0;
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(globalState().safeRun(
                                                    [] { throw AppException(QStringLiteral("first")); },
                                                    SafeRunOptions{.onEnd = [&] { ++ends; }})));
        QCOMPARE(ends, 1);
    }

    void loadingRunMarksTheTagWhileItRuns() {
        ConsoleCapture console;
        bool busyInside = false;
        auto result = runTask(globalState().loadingRun(
            [&]() -> int {
                busyInside = _container->read(loadingProvider(LoadingTag::profiles));
                return 3;
            },
            LoadingTag::profiles));
        QCOMPARE(result, std::optional<int>(3));
        QVERIFY(busyInside);
        QVERIFY(_container->read(loadingProvider(LoadingTag::profiles))); // the minimum visible time
        _clock.advance(1000ms);
        QVERIFY(!_container->read(loadingProvider(LoadingTag::profiles)));

        // A failure shows as a dialog by default and still clears the mark.
        auto failed = runTask(globalState().loadingRun(
            [&]() -> int { throw MessageException(QStringLiteral("no")); }, LoadingTag::proxies));
        _clock.advance(1000ms);
        settle();
        QCOMPARE(failed, std::optional<int>());
        QVERIFY(!_container->read(loadingProvider(LoadingTag::proxies)));
        QCOMPARE(_dialogs.shown.size(), 1);
        QCOMPARE(_dialogs.shown.first().kind, QStringLiteral("dialog"));

        // Without a tag: no mark, same report.
        runTask(globalState().loadingRun([] { throw MessageException(QStringLiteral("x")); }, std::nullopt,
                                         LoadingRunOptions{.silence = true}));
        QCOMPARE(_dialogs.shown.last().kind, QStringLiteral("notice"));
        QVERIFY(!_container->exists(loadingProvider(LoadingTag::batteryOptimization)));
    }

    void setOnceFieldsRefuseASecondValue() {
        QVERIFY_THROWS_EXCEPTION(StateError, globalState().setContainer(*_container));
        QVERIFY_THROWS_EXCEPTION(StateError, globalState().packageInfo());
        globalState().setPackageInfo(PackageInfo{.version = QStringLiteral("2.0.0")});
        QVERIFY_THROWS_EXCEPTION(StateError, globalState().setPackageInfo(PackageInfo{}));
        QCOMPARE(globalState().packageInfo().version, QStringLiteral("2.0.0"));
        globalState().setAppEnv(QStringLiteral("pre"));
        QCOMPARE(globalState().appEnv(), QStringLiteral("pre"));
        QVERIFY(globalState().startupStatusPending);
        QVERIFY(!globalState().appliedConfigMd5);
    }

    void userAgentPrefersTheStoredGlobalOne() {
        globalState().setPackageInfo(PackageInfo{.version = QStringLiteral("2.0.0")});
        auto setUa = [&](std::optional<QString> ua) {
            _container->notifier(patchDravoConfigProvider).update([&](const PatchDravoConfig &p) {
                return p.copyWith([&](PatchDravoConfig &c) { c.globalUa = ua; });
            });
        };
        QCOMPARE(globalState().ua(), defaultUserAgent(QStringLiteral("2.0.0")));
        setUa(QStringLiteral("   "));
        QCOMPARE(globalState().ua(), defaultUserAgent(QStringLiteral("2.0.0")));
        setUa(QStringLiteral(" abc "));
        QCOMPARE(globalState().ua(), QStringLiteral("abc"));
    }

    void logLinesReachTheLogListOnceAttached() {
        ConsoleCapture console;
        commonPrint().log(QStringLiteral("before"));
        QVERIFY(_container->read(logsProvider).isEmpty());
        globalState().setAttached();
        commonPrint().log(QStringLiteral("after"), LogLevel::error);
        const auto &logs = _container->read(logsProvider).list();
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.first().payload, QStringLiteral("[APP] after"));
        QCOMPARE(logs.first().logLevel, LogLevel::error);
        QCOMPARE(console.lines, (QStringList{QStringLiteral("[APP] before"), QStringLiteral("[APP] after")}));
    }

    void unsetPortsDoNothing() {
        globalState().setDialogs(nullptr);
        globalState().dialogs().showNotifier(QStringLiteral("x"));
        QCOMPARE(runTask(globalState().dialogs().showMessage(QStringLiteral("x"), {})), std::optional<bool>());
        runTask(globalState().windowPort().hide());
        QVERIFY(!globalState().windowPort().captureNormalGeometry(WindowProps{}));
        runTask(globalState().trayPort().shutdown());
        QVERIFY(globalState().navigationPort().getItems(true, true).isEmpty());
        QVERIFY(!globalState().hasWindowPort());
        // Unset, nothing grants the core its TUN rights.
        QVERIFY(!runTask(globalState().privilegesPort().checkIsAdmin()));
        QCOMPARE(runTask(globalState().privilegesPort().authorizeCore()), AuthorizeCode::error);
    }

    void everyIndexedCellIsRegisteredUnderItsName() {
        QSet<QString> names;
        for (const CellIndexEntry &entry : cellIndex()) {
            QVERIFY2(!names.contains(entry.name), qPrintable(entry.name));
            names.insert(entry.name);
            QVERIFY(entry.name.endsWith(QStringLiteral("Provider")));
            QCOMPARE(findCell(entry.name), &entry);
            if (entry.family || entry.scoped || entry.name == QStringLiteral("coreHandlerProvider"))
                continue;
            const cell_detail::NodeBase &node = entry.resolve(*_container);
            QCOMPARE(node.def().name, entry.name);
            QVERIFY2(node.def().lifetime == entry.lifetime, qPrintable(entry.name));
        }
        QVERIFY(!findCell(QStringLiteral("noSuchProvider")));
    }

    void theLocaleManagerPublishesTheLastLocaleOfATurn() {
        AppLocalizationDelegate &delegate = AppLocalizationDelegate::instance();
        delegate.load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt});
        LocaleManager manager(*_container, delegate);
        int changes = 0;
        auto sub = _container->listen(loadedLocaleProvider,
                                      [&](const std::optional<Locale> *, const std::optional<Locale> &) { ++changes; });
        settle();
        QCOMPARE(_container->read(loadedLocaleProvider)->languageCode, QStringLiteral("en"));
        QCOMPARE(changes, 1);

        delegate.load(Locale{QStringLiteral("ja"), std::nullopt, std::nullopt});
        delegate.load(Locale{QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
        QCOMPARE(changes, 1); // published after the turn
        settle();
        QCOMPARE(changes, 2);
        QCOMPARE(_container->read(loadedLocaleProvider)->toString(), QStringLiteral("zh_CN"));
        delegate.load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt});
        settle();
        AppLocalizations::load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt});
    }
};

QTEST_GUILESS_MAIN(GlobalStateTest)
#include "global_state_test.moc"
