/*
 * Checks how updates of geo resources are tracked between the user's request, the core's events
 * and the core's answer. An update puts a key into updatingKeysProvider, and the finishing event
 * or the answer takes it out again. A recording core stands in for the real one: geoGate holds its
 * answer back and geoAnswer sets the text of a failure, so a test decides which of the two arrives
 * first. Notices are gathered by a recorder that a test creates before it triggers anything.
 */
#include "action_test_support.h"

#include "providers/actions/geo_resource_action.h"

#include <QTest>

namespace {
// The mark's key is a fixed prefix plus the resource name in capitals; other resources are spelled
// out where they are used.
const QString geoipKey = QStringLiteral("geo_resource_GEOIP");
}

class GeoResourceActionTest : public QObject {
    Q_OBJECT

    RecordingCore _core;
    // Works on _core by reference, as later changes to its gate take effect. It is declared after
    // _core and so destroyed before it.
    std::unique_ptr<Container> _container;

    // Looked up on each call, because init() replaces the container for every test.
    GeoResourceAction &action() { return _container->notifier(geoResourceActionProvider); }
    bool marked(const QString &key) { return _container->read(updatingKeysProvider).contains(key); }
    void connect() { _container->notifier(coreStatusProvider).setValue(CoreStatus::connected); }

private Q_SLOTS:
    void init() {
        // Assigned in place, which clears recorded calls, gate and answer left by the previous
        // test.
        _core = RecordingCore{};
        _container = makeActionContainer(_core);
        connect();
        // The result is dropped on purpose: the action is asked for once while the core already
        // counts as connected, before the test body starts.
        action();
    }
    void cleanup() {
        // Lets queued work finish while the container it may use still exists.
        settleEvents();
        _container.reset();
    }

    // The completion event and the core's answer may come in either order: the notice is shown
    // only when the event comes first, and the mark ends with whichever comes first.
    void completionNoticeOnlyWhenTheEventComesFirst() {
        NoticeRecorder notices;
        _core.geoGate = SharedFuture<void>();
        auto update = action().updateGeoResource(GeoResource::GEOIP);
        // Sharing the task lets the test go on while the update waits at the gate, and await its
        // end later.
        auto running = share(std::move(update));
        settleEvents();
        QCOMPARE(_core.calls, QStringList{QStringLiteral("updateGeoData GEOIP")});
        QVERIFY(marked(geoipKey));

        // The first flag says that the update is still running, so this event leaves the mark. The
        // type is matched without regard to case.
        action().handleCoreUpdate(QStringLiteral("GeoIP"), true, false, std::nullopt);
        QVERIFY(marked(geoipKey));
        action().handleCoreUpdate(QStringLiteral("geoip"), false, false, std::nullopt);
        QVERIFY(!marked(geoipKey));
        QCOMPARE(notices.notices.size(), 1);
        QCOMPARE(notices.notices.first().first, QStringLiteral("GEOIP updated"));
        QCOMPARE(notices.notices.first().second, MessageLevel::info);

        // The answer now comes second and must not add another notice.
        _core.geoGate->complete();
        runTask(awaitShared(running));
        QCOMPARE(notices.notices.size(), 1);

        // Answer first: the mark goes, and the late event shows nothing.
        notices.notices.clear();
        // Without a gate the core answers at once, so the update is over before its event arrives.
        _core.geoGate.reset();
        runTask(action().updateGeoResource(GeoResource::ASN));
        QVERIFY(!marked(QStringLiteral("geo_resource_ASN")));
        action().handleCoreUpdate(QStringLiteral("asn"), false, false, std::nullopt);
        QVERIFY(notices.notices.isEmpty());
    }

    void coreStartedUpdateIsMarkedWithoutNotice() {
        NoticeRecorder notices;
        // The hyphen is ignored as well: this is GEOSITE. Nobody called updateGeoResource() here,
        // so even the failure below stays without a notice.
        action().handleCoreUpdate(QStringLiteral("GEO-SITE"), true, false, std::nullopt);
        QVERIFY(marked(QStringLiteral("geo_resource_GEOSITE")));
        action().handleCoreUpdate(QStringLiteral("geosite"), false, false, QStringLiteral("boom"));
        QVERIFY(!marked(QStringLiteral("geo_resource_GEOSITE")));
        QVERIFY(notices.notices.isEmpty());
    }

    void completionNoticeTexts_data() {
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<MessageLevel>("level");
        QTest::newRow("updated") << false << std::optional<QString>() << QStringLiteral("MMDB updated") << MessageLevel::info;
        // The error is present but empty, which counts as no error.
        QTest::newRow("skipped") << true << std::optional<QString>(QString()) << QStringLiteral("MMDB is already up to date")
                                 << MessageLevel::info;
        QTest::newRow("error wins") << true << std::optional<QString>(QStringLiteral("download failed"))
                                    << QStringLiteral("download failed") << MessageLevel::error;
    }
    void completionNoticeTexts() {
        QFETCH(bool, skipped);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, text);
        QFETCH(MessageLevel, level);
        NoticeRecorder notices;
        _core.geoGate = SharedFuture<void>();
        auto running = share(action().updateGeoResource(GeoResource::MMDB));
        settleEvents();
        // The event has to arrive while the gate still holds the answer, or there would be no
        // notice to check.
        action().handleCoreUpdate(QStringLiteral("MMDB"), false, skipped, error);
        QCOMPARE(notices.notices.size(), 1);
        QCOMPARE(notices.notices.first().first, text);
        QCOMPARE(notices.notices.first().second, level);
        // Opens the gate and waits, so that no suspended update is left for cleanup().
        _core.geoGate->complete();
        runTask(awaitShared(running));
    }

    void errorAnswerFailsWithTheCoreTextAndClearsTheMark() {
        _core.geoAnswer = QStringLiteral("can't download: 404");
        try {
            runTask(action().updateGeoResource(GeoResource::GEOIP));
            QFAIL("the update should fail");
        } catch (const MessageException &error) {
            QCOMPARE(error.message(), QStringLiteral("can't download: 404"));
        }
        // A failed update must not leave the resource marked as running.
        QVERIFY(!marked(geoipKey));
    }

    void coreLeavingConnectedForgetsRunningUpdates() {
        NoticeRecorder notices;
        _core.geoGate = SharedFuture<void>();
        auto running = share(action().updateGeoResource(GeoResource::GEOIP));
        settleEvents();
        // Leaving the connected state drops the mark and the memory of who started the update, so
        // the event after reconnecting is treated like one the core started itself.
        _container->notifier(coreStatusProvider).setValue(CoreStatus::disconnected);
        QVERIFY(!marked(geoipKey));
        connect();
        action().handleCoreUpdate(QStringLiteral("geoip"), false, false, std::nullopt);
        QVERIFY(notices.notices.isEmpty());
        // A new mark after reconnecting is not ended by the old update's late answer.
        action().handleCoreUpdate(QStringLiteral("geoip"), true, false, std::nullopt);
        _core.geoGate->complete();
        runTask(awaitShared(running));
        QVERIFY(marked(geoipKey));
    }

    void unknownTypeIsRefusedWithoutChange() {
        // A copy, not a reference, so the comparison below would notice a change.
        const auto before = _container->read(updatingKeysProvider);
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError,
                                 action().handleCoreUpdate(QStringLiteral("geodata"), true, false, std::nullopt));
        QCOMPARE(_container->read(updatingKeysProvider), before);
    }

    void downloadAddresses() {
        const PatchDravoConfig before = _container->read(patchDravoConfigProvider);
        // No scheme, two unsupported schemes and a missing host. FTP is refused here although
        // StringExt::isUrl accepts it.
        for (const QString &bad : {QStringLiteral("example.com/geoip.dat"), QStringLiteral("file:///etc/passwd"),
                                   QStringLiteral("ftp://example.com/geoip.dat"), QStringLiteral("https://")}) {
            const auto error = action().updateGeoResourceUrl(GeoResource::GEOIP, bad);
            QVERIFY2(error && error->contains(QStringLiteral("Not a valid URL")), qPrintable(bad));
            QCOMPARE(_container->read(patchDravoConfigProvider), before);
        }
        const QString url = QStringLiteral("https://mirror.example.org/geoip.dat");
        // An empty result means that the address was accepted.
        QCOMPARE(action().updateGeoResourceUrl(GeoResource::GEOIP, url), std::nullopt);
        const PatchDravoConfig after = _container->read(patchDravoConfigProvider);
        QCOMPARE(after.geoXUrl.value(GeoResource::GEOIP), url);
        // The entry is replaced: no key is added or lost.
        QCOMPARE(after.geoXUrl.keys(), before.geoXUrl.keys());
        // With the old addresses put back the two configurations must be equal, which shows that
        // no other setting was touched.
        QCOMPARE(after.copyWith([&](PatchDravoConfig &c) { c.geoXUrl = before.geoXUrl; }), before);
    }
};

QTEST_GUILESS_MAIN(GeoResourceActionTest)
#include "geo_resource_action_test.moc"
