/*
 * Runs Permissions::checkLocationPermissions() against a fake Wi-Fi service and reads the outcome
 * from the container's providers. The exclusion list decides whether the user is asked, the
 * service supplies the answers, and the permission and the current SSID end up in the container.
 */
#include "action_test_support.h"

#include "manager/permissions.h"

#include <QTest>

namespace {
// `status` is what a plain check reports and `answer` is what a request returns. They are
// separate, so granting a request does not change what later checks report.
struct FakeWifi : WifiSsidService {
    WifiSsidPermission status = WifiSsidPermission::denied;
    WifiSsidPermission answer = WifiSsidPermission::denied;
    int requests = 0;
    QCoro::Task<WifiSsidPermission> checkPermission() override { co_return status; }
    QCoro::Task<WifiSsidPermission> requestPermission() override {
        ++requests;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> getSsid() override { co_return QStringLiteral("home"); }
};
} // namespace

class PermissionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The user is asked once each time the exclusion list turns from empty to non-empty.
    void locationIsAskedOncePerNonEmptyList() {
        RecordingCore core;
        auto container = makeActionContainer(core);
        FakeWifi wifi;
        Permissions permissions;
        permissions.setWifiSsidManager(&wifi);
        auto check = [&] { runTask(permissions.checkLocationPermissions(*container)); };
        auto setList = [&](QList<QString> names) { container->notifier(excludeSSIDsProvider).setValue(names); };

        // With an empty list nothing is requested, even though the permission is denied.
        check();
        QCOMPARE(wifi.requests, 0);
        QCOMPARE(container->read(locationPermissionsProvider), WifiSsidPermission::denied);

        setList({QStringLiteral("office")});
        check();
        // The list is still non-empty and the first request was refused, yet the user is not asked
        // again.
        check();
        QCOMPARE(wifi.requests, 1);
        setList({});
        // This check sees the empty list, so the next name counts as a new turn to non-empty and
        // brings the second request.
        check();
        setList({QStringLiteral("cafe")});
        wifi.answer = WifiSsidPermission::granted;
        check();
        QCOMPARE(wifi.requests, 2);
        // `status` is still denied, so this value can only come from the answer to the request.
        // With it granted, the SSID is read as well.
        QCOMPARE(container->read(locationPermissionsProvider), WifiSsidPermission::granted);
        QCOMPARE(container->read(currentSSIDProvider), QStringLiteral("home"));
    }

    void permanentRefusalStaysUntilGranted() {
        RecordingCore core;
        auto container = makeActionContainer(core);
        FakeWifi wifi;
        Permissions permissions;
        permissions.setWifiSsidManager(&wifi);
        container->notifier(locationPermissionsProvider).setValue(WifiSsidPermission::permanentlyDenied);
        runTask(permissions.checkLocationPermissions(*container));
        // The service reports a plain denied here, which must not replace the stronger refusal
        // already stored; only granted does, as the second check shows.
        QCOMPARE(container->read(locationPermissionsProvider), WifiSsidPermission::permanentlyDenied);
        wifi.status = WifiSsidPermission::granted;
        runTask(permissions.checkLocationPermissions(*container));
        QCOMPARE(container->read(locationPermissionsProvider), WifiSsidPermission::granted);
    }
};

QTEST_GUILESS_MAIN(PermissionsTest)
#include "permissions_test.moc"
