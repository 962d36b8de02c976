#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <thread>

// A UDP echo server on its own thread: every datagram goes back to its sender as it came. The
// socket is made in the constructor, in the network namespace of the calling thread.
class UdpEcho {
public:
    explicit UdpEcho(const QHostAddress &address = QHostAddress::LocalHost);
    ~UdpEcho();
    quint16 port() const { return _port; }
    int received() const { return _received.load(); }

private:
    int _fd = -1;
    int _wake[2] = {-1, -1};
    quint16 _port = 0;
    std::atomic<int> _received{0};
    std::thread _thread;
};

// Waits until fd is readable while the test's own event loop keeps running (its servers serve).
bool waitReadable(int fd, int timeoutMs);

// A flood from one new socket (in the calling thread's network namespace), bound to `from` when
// given: a byte to each of `ports` ports of the address from 20000 on, with a pause of 5 ms after
// every 50 (a device's queue takes a few hundred at a time). The socket, for the caller to close,
// or -1.
int udpFlood(const QHostAddress &to, int ports, const QHostAddress &from = {});

// Sends one IPv4 TCP segment from any source address through a raw socket (in the calling
// thread's network namespace), as a program with raw sockets, or a host routed through the
// machine, can: no options, no payload.
bool sendRawTcp(const QHostAddress &from, quint16 fromPort, const QHostAddress &to, quint16 toPort, quint8 flags, quint32 seq);
constexpr quint8 kRawSyn = 0x02;
constexpr quint8 kRawRst = 0x04;

// A SOCKS5 client of UDP ASSOCIATE, without authentication: holds the association's connection
// and sends datagrams with the SOCKS5 header through the relay the proxy named.
class SocksUdpClient {
public:
    ~SocksUdpClient();
    // Asks for the association; false with the reason.
    bool associate(const QHostAddress &proxy, quint16 port, QString *error);
    // Sends payload to host (a name or an address) and port.
    bool send(const QString &host, quint16 port, const QByteArray &payload);
    // The payload of the next datagram (and the host its header named), or a null array when
    // none came in time.
    QByteArray receive(int timeoutMs, QString *from = nullptr);
    // Ends the association (its TCP connection).
    void close();

private:
    int _control = -1;
    int _udp = -1;
    QHostAddress _relay;
    quint16 _relayPort = 0;
};

// Sends payload from a fresh UDP socket to address:port and waits for one answer; a null array
// when none came in time.
QByteArray udpExchange(const QHostAddress &address, quint16 port, const QByteArray &payload, int timeoutMs = 3000);
