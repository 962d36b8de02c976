/*
 * Reads the login registration through the host's channel and asks for a change only when the
 * state differs from the wanted one. The other operations all start from isEnable(), so a failed
 * query stops them before any change is sent.
 */
#include "plugins/auto_launch.h"

#include "common/state_error.h"

#include <channel/channel_messenger.h>
#include <channel/channel_names.h>

namespace {
const QString isEnabledMethod = QStringLiteral("launchAtStartupIsEnabled");
const QString setEnabledMethod = QStringLiteral("launchAtStartupSetEnabled");
} // namespace

AutoLaunch::AutoLaunch(ChannelEndpoint &endpoint) : _launcher(endpoint, ChannelNames::launchAtStartup) {}

QCoro::Task<bool> AutoLaunch::isEnable() {
    const ChannelValue reply = co_await _launcher.call(isEnabledMethod);
    const std::optional<bool> enabled = reply.asBool();
    // No boolean is an error, not "off": read as false, it would let disable() skip its request
    // and still return true.
    if (!enabled)
        throw StateError(QStringLiteral("The login-item state came back empty"));
    co_return *enabled;
}

QCoro::Task<bool> AutoLaunch::enable() {
    const bool enabled = co_await isEnable();
    if (!enabled) {
        const ChannelValue arguments = ChannelMap{{QStringLiteral("setEnabledValue"), true}};
        co_await _launcher.call(setEnabledMethod, arguments);
    }
    co_return true;
}

QCoro::Task<bool> AutoLaunch::disable() {
    const bool enabled = co_await isEnable();
    if (enabled) {
        const ChannelValue arguments = ChannelMap{{QStringLiteral("setEnabledValue"), false}};
        co_await _launcher.call(setEnabledMethod, arguments);
    }
    co_return true;
}

// The chosen operation queries the state again, so a needed change normally costs three calls: two
// queries and one set.
QCoro::Task<> AutoLaunch::updateStatus(bool wanted) {
    const bool enabled = co_await isEnable();
    if (enabled == wanted)
        co_return;
    if (wanted)
        co_await enable();
    else
        co_await disable();
}

AutoLaunch *autoLaunch() {
    // Never deleted, so it stays usable during static destruction.
    static AutoLaunch *instance = new AutoLaunch(ChannelMessenger::process().app());
    return instance;
}
