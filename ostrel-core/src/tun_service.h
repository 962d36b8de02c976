#pragma once

#include "core_config.h"

#include <QHostAddress>
#include <QString>

#include <memory>
#include <vector>

class DataPlane;
struct TunShared;

// The TUN device of the "tun" section, on the control thread: opens it (one queue per worker of
// the data plane), gives it its address, MTU and state, attaches a queue to every worker, opens
// the system stack's listeners on its address, and with "auto-route" sends the machine's traffic
// into it: a routing table of the core's own holding the routes, and a rule that sends everything
// not marked as the core's own traffic there. Stopping removes the rule and the routes and closes
// the device; the kernel removes a device whose last queue closes, with its routes, so a core
// that is killed leaves at most the rule, which the next start removes.
class TunService {
public:
    // The routing table, the rule's priority and the mark of the core's own sockets.
    static constexpr uint32_t kRouteTable = 20339;
    static constexpr uint32_t kRulePriority = 9000;
    static constexpr uint32_t kOwnMark = 0x4f73;

    explicit TunService(DataPlane *plane);
    ~TunService();

    struct Settings {
        TunConfig tun;
        Subnet fakeRange;          // the device's address when the configuration names none
        QHostAddress dnsAddress;   // the core's DNS server for the hijacked DNS; null: none
        quint16 dnsPort = 0;
        bool operator==(const Settings &o) const;
    };
    // Brings the device up as configured, or changes it; the empty text or what failed.
    QString start(const Settings &settings);
    void stop();
    bool running() const { return _running; }
    // The device's network (its own traffic must never be dialled into it again).
    Subnet subnet() const { return _subnet; }
    // The stand-in address the system stack's connections come from.
    QHostAddress standIn() const;

private:
    QString open();
    QString openNatListeners();
    QString addRoutes();
    void removeRoutes();

    DataPlane *_plane;
    bool _running = false;
    Settings _settings;
    std::vector<int> _fds;
    int _ifindex = 0;
    Subnet _subnet;
    std::shared_ptr<TunShared> _shared;
    int _queues = -1;     // attached parts
    int _natUdp = -1;
    int _natListener = -1;
    bool _routed = false;
};
