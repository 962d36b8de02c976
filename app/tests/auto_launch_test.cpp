/*
 * Runs AutoLaunch on the app end of an in-process messenger, with a recording fake on the host
 * end. Each task is run to completion, after which the test compares the calls the host saw and
 * the state it was left in. The last test replaces the fake with LaunchAtStartupService to check
 * that both ends agree.
 */
#include "plugins/auto_launch.h"

#include "common/state_error.h"
#include "task_test_support.h"

#include <channel/channel_messenger.h>
#include <launch_at_startup.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The host side of the channel: answers from `registered` (or nil) and records every call.
struct FakeHost {
    MethodChannel channel;
    // Starts as false, which the disable test relies on. An empty value makes the handler answer
    // without a value.
    std::optional<bool> registered = false;
    QStringList calls;

    explicit FakeHost(ChannelEndpoint &endpoint) : channel(endpoint, QStringLiteral("launch_at_startup")) {
        // The handler keeps a pointer to this object, so the host must stay where it was built
        // while calls can arrive.
        channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
            QString entry = call.method;
            // Only a call with a map argument changes the state. A setEnabledValue of true is
            // recorded as "launchAtStartupSetEnabled true", and a value that is no bool adds " ?"
            // and empties registered.
            if (const ChannelMap *map = call.arguments.asMap()) {
                const std::optional<bool> value = map->value(QStringLiteral("setEnabledValue")).asBool();
                entry += value ? (*value ? QStringLiteral(" true") : QStringLiteral(" false")) : QStringLiteral(" ?");
                registered = value;
            }
            calls << entry;
            if (call.method == QStringLiteral("launchAtStartupIsEnabled"))
                registered ? result.success(*registered) : result.success();
            else
                result.success();
        });
    }
};

const QString isEnabled = QStringLiteral("launchAtStartupIsEnabled");

} // namespace

class AutoLaunchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void updateStatusAsksFirstAndChangesOnlyWhatDiffers() {
        struct Case {
            bool registered;
            bool wanted;
            QStringList calls;
        };
        // Equal states cost one query and no change. A difference brings a second query before the
        // change, in line with disable, which also asks first when called on its own.
        const QList<Case> cases{
            {true, true, {isEnabled}},
            {false, false, {isEnabled}},
            {false, true, {isEnabled, isEnabled, QStringLiteral("launchAtStartupSetEnabled true")}},
            {true, false, {isEnabled, isEnabled, QStringLiteral("launchAtStartupSetEnabled false")}},
        };
        for (const Case &c : cases) {
            ChannelMessenger messenger;
            FakeHost host(messenger.host());
            host.registered = c.registered;
            AutoLaunch launch(messenger.app());
            runTask(launch.updateStatus(c.wanted));
            QCOMPARE(host.calls, c.calls);
            // The fake's state moves only through a recorded call, so this proves the right value
            // was sent.
            QCOMPARE(host.registered, std::optional<bool>(c.wanted));
        }
    }

    void disableWhileNotRegisteredChangesNothing() {
        ChannelMessenger messenger;
        FakeHost host(messenger.host());
        AutoLaunch launch(messenger.app());
        QVERIFY(runTask(launch.disable()));
        QCOMPARE(host.calls, QStringList{isEnabled});
    }

    void anEmptyAnswerOrAMissingHostFails() {
        ChannelMessenger messenger;
        FakeHost host(messenger.host());
        host.registered.reset();
        AutoLaunch launch(messenger.app());
        // An answer without a value is an error, not "disabled", and no change request follows it.
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(launch.updateStatus(true)));
        QCOMPARE(host.calls, QStringList{isEnabled});

        // Nothing handles calls on this messenger's host end, so the query throws instead of
        // reporting false.
        ChannelMessenger empty;
        AutoLaunch unserved(empty.app());
        QVERIFY_THROWS_EXCEPTION(ChannelNotImplementedException, runTask(unserved.isEnable()));
    }

    void againstTheHostService() {
        QTemporaryDir tmp;
        // Set before the service is built, so that the config directory is the temporary one and
        // not the user's own.
        qputenv("XDG_CONFIG_HOME", tmp.path().toUtf8());
        ChannelMessenger messenger;
        LaunchAtStartupService service(messenger.host(), QCoreApplication::applicationFilePath());
        AutoLaunch launch(messenger.app());
        runTask(launch.updateStatus(true));
        QVERIFY(runTask(launch.isEnable()));
        QVERIFY(QFile::exists(LaunchAtStartupService::entryPath()));
        runTask(launch.updateStatus(false));
        QVERIFY(!runTask(launch.isEnable()));
    }
};

QTEST_GUILESS_MAIN(AutoLaunchTest)
#include "auto_launch_test.moc"
