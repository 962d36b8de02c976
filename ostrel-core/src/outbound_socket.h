#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// What every socket the core opens toward the outside gets before it connects, whichever part
// opens it (connections, UDP flows, DNS upstreams, health checks): binding to the configured
// "interface-name", and the mark that keeps it out of the TUN device's routes while those are
// set. Configured on the control thread; read from any thread.
namespace OutboundSocket {

void configure(const QByteArray &interfaceName, uint32_t mark);
QByteArray interfaceName();
uint32_t mark();
// Applies the settings to a fresh socket; false with the reason.
bool prepare(int fd, QString *error = nullptr);

} // namespace OutboundSocket
