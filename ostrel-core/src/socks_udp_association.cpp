/*
 * Carries one SOCKS5 client's UDP datagrams between a relay socket and one flow per destination.
 * start() opens the relay, answers over TCP and leaves the object to the worker's loop, which
 * calls onEvents(). readRelay() strips the SOCKS header from a client's datagram and finds or
 * creates its flow; reply() puts the header back on the way home. _flows and _keyOf mirror each
 * other and must change together. end() closes both sockets and hands the object to the loop for
 * deletion.
 */
#include "socks_udp_association.h"

#include "socket_address.h"
#include "udp_limits.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// The length is explicit because the bytes contain zeros: without it the array would stop after
// the first two.
const QByteArray kFailure("\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 10);

// One buffer per thread, shared by the associations of a worker and by both readers, so its bytes
// last only until the next receive on that thread.
char *relayBuffer() {
    static thread_local std::unique_ptr<char[]> buffer(new char[kMaxDatagram]);
    return buffer.get();
}

} // namespace

int SocksUdpAssociation::totalFlows() { return UdpFlow::placesHeld(); }

void SocksUdpAssociation::start(WorkerHost &host, int controlFd, const ConnMetadata &request, QByteArray pendingInput) {
    Q_UNUSED(pendingInput);  // nothing but the end of the connection is expected after the request
    auto *association = new SocksUdpAssociation(host, controlFd, request);
    QByteArray reply;
    const bool opened = association->open(reply);
    (void)::send(controlFd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
    // The answer has to be sent before this, since end() closes the control socket.
    if (!opened)
        return association->end();
    // The port is printed in hex from the last two bytes of the reply: 1080 shows as 0438.
    if (coreLog().enabled(CoreLogLevel::Debug))
        host.log(CoreLogLevel::Debug, QStringLiteral("[UDP] association of %1:%2 on port %3")
                                          .arg(request.sourceIp.toString())
                                          .arg(request.sourcePort)
                                          .arg(QString::fromLatin1(reply.right(2).toHex())));
}

SocksUdpAssociation::SocksUdpAssociation(WorkerHost &host, int controlFd, const ConnMetadata &request)
    : _host(host), _key(host.newKey()), _control(controlFd), _request(request) {
    _host.track(_key, this);
}

// end() sets both descriptors to -1 after closing them, so nothing is closed twice here.
SocksUdpAssociation::~SocksUdpAssociation() {
    if (_control >= 0)
        ::close(_control);
    if (_relay >= 0)
        ::close(_relay);
}

// The relay listens on the address the client reached the port on; the reply names it.
bool SocksUdpAssociation::open(QByteArray &reply) {
    // Set first, so that every early return below leaves the caller a failure to send. Whatever
    // was opened by then is closed by end().
    reply = kFailure;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(_control, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return false;
    const QHostAddress address = SocketAddress::plain(SocketAddress::addressOf(local));
    sockaddr_storage bind{};
    // Port 0 lets the kernel pick a free port; getsockname() below reads it back for the reply.
    const socklen_t bindLength = toSockaddr(address, 0, bind);
    _relay = ::socket(bind.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_relay < 0 || ::bind(_relay, reinterpret_cast<const sockaddr *>(&bind), bindLength) != 0)
        return false;
    sockaddr_storage bound{};
    length = sizeof bound;
    ::getsockname(_relay, reinterpret_cast<sockaddr *>(&bound), &length);
    if (!_host.workerLoop().add(_control, EPOLLIN | EPOLLRDHUP, this, ControlTag) ||
        !_host.workerLoop().add(_relay, EPOLLIN, this, RelayTag))
        return false;
    // A request that names a whole endpoint fixes it at once.
    const QHostAddress expected = SocketAddress::plain(_request.destinationIp);
    if (_request.destinationPort != 0 && !expected.isNull() && expected != QHostAddress::AnyIPv4 && expected != QHostAddress::AnyIPv6 &&
        expected == _request.sourceIp)
        _clientLength = toSockaddr(expected, _request.destinationPort, _client);
    SocksUdp::Target self;
    self.address = address;
    self.port = SocketAddress::portOf(bound);
    // A reply and a datagram header share their layout from the third byte on, so the two reserved
    // bytes are swapped for the version and the success code. The zero fragment number then serves
    // as the reply's reserved byte.
    reply = QByteArray("\x05\x00", 2) + SocksUdp::header(self).mid(2);
    return true;
}

void SocksUdpAssociation::onEvents(uint32_t events, int tag) {
    // After end() the descriptors are -1, so a late event must not reach the readers.
    if (_ended)
        return;
    if (tag == ControlTag && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        return readControl();
    if (tag == RelayTag && (events & EPOLLIN))
        readRelay();
}

// The TCP connection carries nothing more; its end ends the association.
void SocksUdpAssociation::readControl() {
    char *buffer = relayBuffer();
    for (;;) {
        // What arrives is thrown away; the loop only looks for the end. It needs a non-blocking
        // socket, or it would hold up the worker.
        const ssize_t n = ::recv(_control, buffer, kMaxDatagram, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Reached on an orderly close (0) and on any other error.
        return end();
    }
}

void SocksUdpAssociation::readRelay() {
    char *buffer = relayBuffer();
    // The bound keeps a busy client from holding the worker, and _ended is checked again each
    // round because the calls below can lead back into this object.
    for (int round = 0; round < kDatagramRoundsPerTurn && !_ended; ++round) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(_relay, buffer, kMaxDatagram, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // empty (or an error report of an earlier answer)
        }
        const QHostAddress sender = SocketAddress::plain(SocketAddress::addressOf(from));
        const quint16 senderPort = SocketAddress::portOf(from);
        if (sender != _request.sourceIp)
            continue;
        // The first datagram from the right address fixes the port, even if it then turns out to
        // be malformed.
        if (_clientLength == 0) {
            _client = from;
            _clientLength = fromLength;
        } else if (senderPort != SocketAddress::portOf(_client)) {
            continue;
        }
        SocksUdp::Target target;
        size_t headerLength = 0;
        if (!SocksUdp::parse(buffer, size_t(n), target, headerLength))
            continue;
        // Names are lowercased, so Example.com:443 and example.com:443 share a flow, whose answers
        // carry the spelling that came first. A name and its address stay separate flows.
        const QString key = QStringLiteral("%1:%2").arg(target.host.isEmpty() ? target.address.toString() : target.host.toLower()).arg(target.port);
        auto it = _flows.find(key);
        if (it == _flows.end()) {
            // Beyond either bound the datagram is dropped, as a full network would.
            if (_flows.size() >= kMaxFlows)
                continue;
            ConnMetadata md = _request;
            md.network = QStringLiteral("udp");
            md.sourceIp = sender;
            md.sourcePort = senderPort;
            md.host = target.host;
            md.destinationIp = target.address;
            md.destinationPort = target.port;
            Entry entry;
            entry.flow = UdpFlow::create(_host, this, md);
            if (!entry.flow)
                continue;
            entry.header = SocksUdp::header(target);
            // Both maps are filled before begin(), because reply() and flowEnded() find a flow
            // through them. The iterator is looked up afresh afterwards, as a removal would have
            // invalidated it.
            it = _flows.insert(key, entry);
            _keyOf.insert(entry.flow, key);
            UdpFlow *flow = entry.flow;
            flow->begin();
            it = _flows.find(key);
            if (it == _flows.end())
                continue;  // it ended at once
        }
        it->flow->send(buffer + headerLength, size_t(n) - headerLength);
    }
    if (!_ended) {
        // Still going: the other work of this worker has its turn first.
        WorkerHost *host = &_host;
        // The callback holds the key and not this object, which may have ended by the time it
        // runs; end() untracks the key.
        const quint64 key = _key;
        _host.workerLoop().soon([host, key] {
            if (PlaneFlow *f = host->findFlow(key))
                static_cast<SocksUdpAssociation *>(f)->readRelay();
        });
    }
}

void SocksUdpAssociation::reply(UdpFlow &flow, const char *data, size_t size) {
    if (_ended || _clientLength == 0)
        return;
    const auto key = _keyOf.constFind(&flow);
    if (key == _keyOf.constEnd())
        return;
    // fromRawData() does not copy the payload; the concatenation does, into one buffer with the
    // header in front.
    const QByteArray datagram = _flows.value(*key).header + QByteArray::fromRawData(data, qsizetype(size));
    (void)::sendto(_relay, datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr *>(&_client), _clientLength);
}

void SocksUdpAssociation::flowEnded(UdpFlow &flow) {
    const auto key = _keyOf.find(&flow);
    if (key == _keyOf.end())
        return;
    // _flows goes first: *key lives inside the _keyOf entry that the next line erases.
    _flows.remove(*key);
    _keyOf.erase(key);
}

void SocksUdpAssociation::end() {
    if (_ended)
        return;
    // Set before the flows are aborted, so that a call back into reply() or end() returns at once.
    _ended = true;
    // A copy of the keys, since flowEnded() erases from _keyOf and would upset a walk over the
    // hash itself.
    const QList<UdpFlow *> flows = _keyOf.keys();
    for (UdpFlow *flow : flows)
        flow->abort();
    if (_control >= 0)
        ::close(_control);
    if (_relay >= 0)
        ::close(_relay);
    _control = _relay = -1;
    _host.untrack(_key);
    // Must stay last: ownership passes to the loop here, while callers such as readControl() are
    // still on the stack.
    _host.workerLoop().retire(std::unique_ptr<WorkerLoop::Handler>(this));
}
