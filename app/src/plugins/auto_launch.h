#pragma once

// Launch at login: the application-side client of the host's "launch_at_startup" channel. The
// registration itself is the truth; every operation asks the host first and nothing is cached.

#include <channel/method_channel.h>

#include <qcoro/qcorotask.h>

class ChannelEndpoint;

class AutoLaunch {
public:
    explicit AutoLaunch(ChannelEndpoint &endpoint);

    // Whether the application is registered now; fails with a StateError on an empty answer.
    QCoro::Task<bool> isEnable();
    // Make sure it is (not) registered; true once the change was asked for. The host does not
    // report whether the change took effect.
    QCoro::Task<bool> enable();
    QCoro::Task<bool> disable();
    // Brings the registration to the wanted state; channel failures reach the caller.
    QCoro::Task<> updateStatus(bool wanted);

private:
    MethodChannel _launcher;
};

// The process-wide instance over the application's endpoint of the process messenger.
AutoLaunch *autoLaunch();
