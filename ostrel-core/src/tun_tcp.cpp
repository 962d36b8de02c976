/*
 * Ends the TCP connections of device packets in user space and joins each to one end of a socket
 * pair whose other end goes to a relay. The SYN stays unanswered until the relay reports through
 * the pair whether the destination was reached; a SYN-ACK or a reset follows. After that, arriving
 * payload goes into the pair, while bytes from the pair wait in a send ring until acknowledged.
 * One timer per flow drives repeats and window probes. Many steps can end the flow through
 * reset(), so callers check the state before going on.
 */
#include "tun_tcp.h"

#include "descriptor_budget.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using IpPacket::TcpFlags;

namespace {

// The wait doubles after each time-out: 250, 500, 1000, 2000, 4000, then 8000 ms each. The
// eleventh time-out in a row resets the connection, after about 56 seconds without progress.
constexpr int kInitialRtoMs = 250;
constexpr int kMaxRtoMs = 8000;
constexpr int kMaxRetries = 10;
constexpr int kOurScale = 7;

// Compares sequence numbers across the wrap at 2^32 by the sign of their difference. For
// 0xfffffff0 and 0x10 it is -32, so the first is before the second, although it is the larger
// number. This holds while they are less than 2^31 apart.
bool before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

// Connections of every queue whose handshake is not complete.
DescriptorBudget::FairShare halfOpenFlows;

// Send rings are large and come and go with bursts: each worker keeps a few for reuse.
class RingPool {
public:
    static RingPool &local() {
        static thread_local RingPool pool;
        return pool;
    }
    // A reused ring still has old bytes in it; only the part counted by the flow's size is
    // meaningful.
    std::unique_ptr<uint8_t[]> take() {
        if (_free.empty())
            return std::unique_ptr<uint8_t[]>(new uint8_t[TunTcpFlow::kSendBuffer]);
        auto ring = std::move(_free.back());
        _free.pop_back();
        return ring;
    }
    void give(std::unique_ptr<uint8_t[]> ring) {
        // A flow that has no ring gives back null, which is ignored. Beyond 16 kept rings the
        // memory is simply freed.
        if (ring && _free.size() < 16)
            _free.push_back(std::move(ring));
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> _free;
};

} // namespace

TunTcpFlow::TunTcpFlow(TunTcpOwner &owner, const IpPacket::Packet &syn, int mtu) : _owner(owner), _key(syn.key) {
    _irs = syn.seq;
    // The SYN itself takes one sequence number, so the first data byte is the next one.
    _rcvNxt = syn.seq + 1;
    _iss = QRandomGenerator::global()->generate();
    _sndUna = _sndNxt = _sndMax = _iss;
    // Window scaling only when both sides offer it.
    if (syn.windowScale >= 0) {
        _peerScale = syn.windowScale;
        _ourScale = kOurScale;
    }
    _sndWnd = syn.window;  // a SYN's window is never scaled
    const size_t headers = syn.key.source.v6 ? 60 : 40;
    // The headers are 20 bytes of TCP plus 20 of IPv4 or 40 of IPv6: an MTU of 1500 allows 1460 or
    // 1440. A SYN that names no segment size gets TCP's default of 536.
    _mss = std::min<size_t>(syn.mss ? syn.mss : 536, size_t(mtu) - headers);
    _rtoMs = kInitialRtoMs;
}

int TunTcpFlow::halfOpen() { return halfOpenFlows.held(); }

// Takes one place among the unfinished handshakes, counted by source, or gives null when there is
// none. The place is returned when the last copy of the pointer goes, and `giveUp` is what runs if
// it is handed to a newer connection first.
std::shared_ptr<void> TunTcpFlow::dialPlace(const QHostAddress &source, WorkerLoop &loop, std::function<void()> giveUp) {
    const DescriptorBudget::FairShare::Ticket ticket =
        halfOpenFlows.take(DescriptorBudget::FairShare::client(source), DescriptorBudget::share(kHalfOpenShare), {&loop, std::move(giveUp)});
    if (!ticket)
        return nullptr;
    struct Place {
        explicit Place(DescriptorBudget::FairShare::Ticket t) : ticket(t) {}
        // A copy would return the same ticket a second time when destroyed.
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        ~Place() { halfOpenFlows.give(ticket); }
        DescriptorBudget::FairShare::Ticket ticket;
    };
    return std::make_shared<Place>(ticket);
}

// Drops only this flow's hold on the place; the relay may still have its own.
void TunTcpFlow::leaveHalfOpen() { _place.reset(); }

// Its place went to a newer connection: the application hears a reset, as from a destination
// that refused, and the dial behind the pair ends with the pair.
void TunTcpFlow::giveUp() {
    // An open flow has let go of its place already, so a call that comes late must not cut it.
    if (_state == State::AwaitingDial || _state == State::SynAckSent)
        reset();
}

TunTcpFlow::~TunTcpFlow() {
    leaveHalfOpen();
    WorkerLoop::disarm(_timer);
    // end() leaves -1 here; a flow that open() gives up half-way still has its descriptor.
    if (_bridge >= 0)
        ::close(_bridge);
    RingPool::local().give(std::move(_ring.data));
}

TunTcpFlow *TunTcpFlow::open(TunTcpOwner &owner, const IpPacket::Packet &syn, std::shared_ptr<const InboundSettings> settings,
                             const ConnMetadata &metadata, int mtu, bool &full) {
    auto *flow = new TunTcpFlow(owner, syn, mtu);
    flow->_place = dialPlace(syn.key.source.toQt(), owner.host().workerLoop(), [flow, alive = flow->_life.watch()] {
        if (*alive)
            flow->giveUp();
    });
    // Tells the caller two failures apart: with `full` set the SYN is dropped silently and will be
    // repeated, otherwise it is answered with a reset.
    full = !flow->_place;
    int pair[2];
    if (full || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        delete flow;
        return nullptr;
    }
    flow->_bridge = pair[0];
    // On failure the flow's destructor closes its own end, but the other end has not been handed
    // over yet and must be closed here.
    if (!owner.host().workerLoop().add(pair[0], EPOLLIN | EPOLLOUT | EPOLLRDHUP, flow, 0)) {
        ::close(pair[1]);
        delete flow;
        return nullptr;
    }
    // The relay holds the place too while it dials: it is free once the dial's descriptors are.
    owner.host().adopt(pair[1], std::move(settings), metadata, flow->_place);
    return flow;
}

uint16_t TunTcpFlow::advertisedWindow() const {
    // What still waits for the pair reduces the window, which slows the application down to the
    // relay's pace. The result is in scaled units, rounded down: 100000 free bytes at scale 7 give
    // 781, which the application reads as 99968.
    const size_t room = kReceiveBuffer - std::min<size_t>(kReceiveBuffer, size_t(_toBridge.size()));
    return uint16_t(std::min<size_t>(room >> _ourScale, 0xffff));
}

void TunTcpFlow::sendSegment(uint32_t seq, const uint8_t *payload, size_t length, uint8_t flags) {
    uint8_t headers[IpPacket::kMaxTcpHeaders];
    const IpPacket::FlowKey back = _key.reversed();
    const uint16_t window = advertisedWindow();
    // Remembers that less than four segments' worth was offered. The application may stop sending
    // then, so flushToBridge() has to tell it when there is room again.
    _windowClosing = (size_t(window) << _ourScale) < 4 * _mss;
    const size_t n = IpPacket::writeTcpHeaders(headers, back, seq, _rcvNxt, flags, window, 0, -1, payload, length);
    _owner.writePacket(headers, n, payload, length);
    // Every segment carries _rcvNxt and so serves as the acknowledgement that was due.
    ackPending = false;
}

void TunTcpFlow::sendSynAck() {
    uint8_t headers[IpPacket::kMaxTcpHeaders];
    const IpPacket::FlowKey back = _key.reversed();
    // Built from _iss, not _sndNxt, so that a repeat is identical. The window of a SYN-ACK is not
    // scaled, hence the cap at 65535, and scaling is offered only if the application offered it.
    const size_t n = IpPacket::writeTcpHeaders(headers, back, _iss, _rcvNxt, TcpFlags::Syn | TcpFlags::Ack,
                                               uint16_t(std::min<size_t>(kReceiveBuffer, 0xffff)), uint16_t(_mss),
                                               _ourScale ? _ourScale : -1, nullptr, 0);
    _owner.writePacket(headers, n, nullptr, 0);
}

void TunTcpFlow::sendAck() {
    // While the dial is pending the application has not been told our sequence numbers, so there
    // is nothing valid to send.
    if (_state == State::Closed || _state == State::AwaitingDial)
        return;
    sendSegment(_sndNxt, nullptr, 0, TcpFlags::Ack);
}

void TunTcpFlow::reset() {
    uint8_t headers[IpPacket::kMaxTcpHeaders];
    const IpPacket::FlowKey back = _key.reversed();
    // Before the handshake was answered, the reset acknowledges the SYN.
    const size_t n = _state == State::AwaitingDial
                         ? IpPacket::writeTcpHeaders(headers, back, 0, _rcvNxt, TcpFlags::Rst | TcpFlags::Ack, 0, 0, -1, nullptr, 0)
                         : IpPacket::writeTcpHeaders(headers, back, _sndNxt, _rcvNxt, TcpFlags::Rst | TcpFlags::Ack, 0, 0, -1, nullptr, 0);
    _owner.writePacket(headers, n, nullptr, 0);
    end();
}

// Runs its course once: the state is set first, so a nested call returns. tcpEnded() needs the key
// and comes before retire(), which takes over ownership; the object stays until the loop's round
// is over, so callers can still look at the state.
void TunTcpFlow::end() {
    if (_state == State::Closed)
        return;
    _state = State::Closed;
    leaveHalfOpen();
    WorkerLoop::disarm(_timer);
    if (_bridge >= 0) {
        ::close(_bridge);
        _bridge = -1;
    }
    _owner.tcpEnded(*this);
    _owner.host().workerLoop().retire(std::unique_ptr<WorkerLoop::Handler>(this));
}

void TunTcpFlow::onEvents(uint32_t events, int) {
    if (_state == State::Closed)
        return;
    // Hang-ups and errors count as readable and writable, so that the next recv() or send() finds
    // out what happened. The flags hold until a call reports that it would block.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        _bridgeReadable = true;
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
        _bridgeWritable = true;
    if (_state == State::AwaitingDial)
        return readVerdict();
    if (_bridgeWritable && !_toBridge.isEmpty())
        flushToBridge();
    if (_state != State::Closed)
        pumpOut();
    finishIfDone();
}

// The plane's first byte: 0 when the destination was reached, anything else (or the end of the
// pair) when it was not.
void TunTcpFlow::readVerdict() {
    char verdict = 1;
    const ssize_t n = ::recv(_bridge, &verdict, 1, 0);
    // A fresh pair is writable at once, so this runs before there is a verdict and then simply
    // waits for the next event.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        _bridgeReadable = false;
        return;
    }
    if (n != 1 || verdict != 0)
        return reset();
    _state = State::SynAckSent;
    // Our SYN takes the number _iss, so data begins one later. _sndUna stays behind until the
    // handshake is acknowledged.
    _sndNxt = _sndMax = _iss + 1;
    sendSynAck();
    armTimer();
}

void TunTcpFlow::input(const IpPacket::Packet &s) {
    if (_state == State::Closed)
        return;
    // With _rcvNxt at 5000 and a window of 1000, resets from 5000 to 5999 count. The exact match
    // is tested separately because a window of zero would allow none.
    if (s.flags & TcpFlags::Rst) {
        // Only a reset inside the window is believed.
        if (s.seq == _rcvNxt || (!before(s.seq, _rcvNxt) && before(s.seq, _rcvNxt + (uint32_t(advertisedWindow()) << _ourScale))))
            end();
        return;
    }
    if (s.flags & TcpFlags::Syn) {
        // The application did not hear the answer to its SYN: it is said again.
        if (_state == State::SynAckSent && s.seq == _irs)
            sendSynAck();
        return;
    }
    if (_state == State::AwaitingDial)
        return;
    if (!(s.flags & TcpFlags::Ack))
        return;
    if (_state == State::SynAckSent) {
        // Nothing but the SYN has been sent, so no other acknowledgement can belong to this
        // connection.
        if (s.ack != _iss + 1)
            return reset();
        _state = State::Open;
        leaveHalfOpen();
        _sndUna = _iss + 1;
        _sndWnd = uint32_t(s.window) << _peerScale;
        _retries = 0;
        _rtoMs = kInitialRtoMs;
        WorkerLoop::disarm(_timer);
    } else {
        acknowledge(s);
    }
    if (_state != State::Open)
        return;
    // The packet that completes the handshake may carry data already, so it is handled here as
    // well.
    if (s.payloadLength || (s.flags & TcpFlags::Fin))
        receive(s);
    // An acknowledgement or a wider window may let more go out, unless receive() has just ended
    // the flow.
    if (_state == State::Open)
        pumpOut();
    finishIfDone();
}

void TunTcpFlow::acknowledge(const IpPacket::Packet &s) {
    const uint32_t window = uint32_t(s.window) << _peerScale;
    if (before(_sndMax, s.ack))
        return;  // acknowledges what was never sent
    if (before(_sndUna, s.ack)) {
        uint32_t acked = s.ack - _sndUna;
        // The FIN takes a sequence number but no byte in the ring: if it and 300 bytes are
        // acknowledged, 301 numbers lead to 300 freed bytes. _finSent is set again because going
        // back may have cleared it.
        if (_finAssigned && s.ack == _finSeq + 1) {
            _finAcked = true;
            _finSent = true;
            --acked;
        }
        // Heard after a time-out sent it all again: what it covers is not sent a third time.
        if (before(_sndNxt, s.ack))
            _sndNxt = s.ack;
        acked = std::min<uint32_t>(acked, uint32_t(_ring.size));
        _ring.head = (_ring.head + acked) % kSendBuffer;
        _ring.size -= acked;
        _sndUna = s.ack;
        _dupAcks = 0;
        _retries = 0;
        _rtoMs = kInitialRtoMs;
        _sndWnd = window;
        // An idle connection keeps no ring; fillFromBridge() takes a new one when needed.
        if (_ring.size == 0 && _ring.data)
            RingPool::local().give(std::move(_ring.data));
        // Progress restarts the clock for what is still on its way, and with nothing left there is
        // nothing to time.
        if (_sndUna == _sndNxt)
            WorkerLoop::disarm(_timer);
        else
            _owner.host().workerLoop().arm(_timer, this, _rtoMs);
        return;
    }
    // The same acknowledgement again, with nothing else in it: a segment was lost.
    if (s.ack == _sndUna && s.payloadLength == 0 && window == _sndWnd && _sndNxt != _sndUna && !(s.flags & TcpFlags::Fin)) {
        // Going back to the first unacknowledged byte makes the pumpOut() that follows in input()
        // send everything again. Only the third repeat does so; further ones change nothing until
        // an acknowledgement makes progress.
        if (++_dupAcks == 3) {
            _sndNxt = _sndUna;
            _finSent = false;
        }
        return;
    }
    _sndWnd = window;
}

void TunTcpFlow::receive(const IpPacket::Packet &s) {
    const uint8_t *payload = s.payload;
    size_t length = s.payloadLength;
    uint32_t seq = s.seq;
    if (before(seq, _rcvNxt)) {
        // Partly or wholly heard before.
        const uint32_t skip = _rcvNxt - seq;
        // With _rcvNxt at 1100, a segment of 150 bytes from 1000 loses its first 100 and the other
        // 50 are used. One wholly heard before is only acknowledged again, unless a FIN follows
        // right at _rcvNxt, which is still news.
        if (skip >= length && !((s.flags & TcpFlags::Fin) && skip == length)) {
            _owner.ackSoon(this);
            return;
        }
        const uint32_t cut = std::min<uint32_t>(skip, uint32_t(length));
        payload += cut;
        length -= cut;
        seq = _rcvNxt;
    }
    if (seq != _rcvNxt) {
        // A gap: the application sends again from what it hears acknowledged.
        _owner.ackSoon(this);
        return;
    }
    if (_finReceived)
        return;
    const size_t room = size_t(advertisedWindow()) << _ourScale;
    // Bytes beyond the window are left out and not acknowledged, so the application has to send
    // them again.
    const size_t taken = std::min(length, room);
    if (taken) {
        const auto *bytes = reinterpret_cast<const char *>(payload);
        size_t sent = 0;
        // Writing past bytes that still wait would change their order, so the direct way is open
        // only while the queue is empty.
        if (_toBridge.isEmpty() && _bridgeWritable) {
            const ssize_t n = ::send(_bridge, bytes, taken, MSG_NOSIGNAL);
            if (n > 0)
                sent = size_t(n);
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                _bridgeWritable = false;
            else if (n < 0 && errno != EINTR)
                return reset();
            if (sent < taken)
                _bridgeWritable = false;
        }
        if (sent < taken)
            _toBridge.append(bytes + sent, qsizetype(taken - sent));
        // Covers bytes still waiting in _toBridge too: the flow has taken charge of them.
        _rcvNxt += uint32_t(taken);
    }
    // A FIN counts only once all data before it was taken; otherwise it stays unacknowledged and
    // comes again. The pair is shut after the last byte, so with bytes still queued
    // flushToBridge() does it.
    if ((s.flags & TcpFlags::Fin) && taken == length) {
        ++_rcvNxt;
        _finReceived = true;
        if (_toBridge.isEmpty() && !_bridgeShut) {
            ::shutdown(_bridge, SHUT_WR);
            _bridgeShut = true;
        }
    }
    _owner.ackSoon(this);
}

void TunTcpFlow::flushToBridge() {
    while (!_toBridge.isEmpty()) {
        const ssize_t n = ::send(_bridge, _toBridge.constData(), size_t(_toBridge.size()), MSG_NOSIGNAL);
        if (n > 0) {
            _toBridge.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            _bridgeWritable = false;
            return;
        }
        return reset();
    }
    // Assigning an empty array releases the memory, which remove() may keep.
    _toBridge = QByteArray();
    if (_finReceived && !_bridgeShut) {
        ::shutdown(_bridge, SHUT_WR);
        _bridgeShut = true;
    }
    // The window had run short: the application hears it has opened again.
    if (_windowClosing)
        sendAck();
}

void TunTcpFlow::fillFromBridge() {
    // A full ring leaves the rest in the pair, which in turn holds the relay back.
    while (_bridgeReadable && !_bridgeEnded && _ring.size < kSendBuffer) {
        if (!_ring.data) {
            _ring.data = RingPool::local().take();
            _ring.head = 0;
        }
        const size_t tail = (_ring.head + _ring.size) % kSendBuffer;
        // recv() needs one unbroken stretch, so a read stops at the ring's end. In a ring of 1000
        // with head 700 and size 200, the tail is 900 and the room 100; the next pass goes on at
        // 0.
        const size_t room = std::min(kSendBuffer - _ring.size, kSendBuffer - tail);
        const ssize_t n = ::recv(_bridge, _ring.data.get() + tail, room, 0);
        if (n > 0) {
            _ring.size += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            _bridgeReadable = false;
            return;
        }
        if (n < 0 && errno != ECONNRESET) {
            reset();
            return;
        }
        if (n < 0) {
            // The relay was cut off (closed from the control side, or a reset at the far end).
            reset();
            return;
        }
        // The relay has finished in good order; pumpOut() sends the FIN once the ring's bytes are
        // out.
        _bridgeEnded = true;
    }
}

void TunTcpFlow::pumpOut() {
    if (_state != State::Open)
        return;
    fillFromBridge();
    if (_state != State::Open)
        return;
    bool sent = false;
    for (;;) {
        const uint32_t inFlight = _sndNxt - _sndUna;
        // Once the FIN is out, more is in flight than the ring holds; the cap keeps the
        // subtraction below from wrapping.
        const size_t sentData = std::min<size_t>(inFlight, _ring.size);
        const size_t unsent = _ring.size - sentData;
        // Signed, because the application may shrink its window below what is in flight. With 5000
        // of window, 3000 in flight and 4000 unsent, 2000 may go: at 1460 a segment, first 1460
        // and then 540.
        const int64_t usable = int64_t(_sndWnd) - int64_t(inFlight);
        if (unsent == 0 || usable <= 0)
            break;
        const size_t offset = (_ring.head + sentData) % kSendBuffer;
        const size_t length = std::min({unsent, _mss, size_t(usable), kSendBuffer - offset});
        sendSegment(_sndNxt, _ring.data.get() + offset, length, TcpFlags::Ack | TcpFlags::Psh);
        _sndNxt += uint32_t(length);
        sent = true;
        if (_ring.size < kSendBuffer && _bridgeReadable && !_bridgeEnded)
            fillFromBridge();
        if (_state != State::Open)
            return;
    }
    // All the relay's bytes are out: its end follows them.
    if (_bridgeEnded && !_finSent && !_finAcked && _sndNxt - _sndUna == _ring.size) {
        // The FIN gets its number once and keeps it when repeated. No bytes are added after the
        // relay's end, so _sndNxt arrives at the same number again.
        if (!_finAssigned) {
            _finSeq = _sndNxt;
            _finAssigned = true;
        }
        _finSent = true;
        sendSegment(_finSeq, nullptr, 0, TcpFlags::Fin | TcpFlags::Ack);
        _sndNxt = _finSeq + 1;
        sent = true;
    }
    // _sndNxt may have been moved back, so the highest number sent is kept apart; acknowledge()
    // uses it to tell real acknowledgements from impossible ones.
    if (before(_sndMax, _sndNxt))
        _sndMax = _sndNxt;
    // With the window shut and data waiting, the timer runs although nothing was sent, so that
    // onDeadline() gets to probe.
    if (sent || (_sndWnd == 0 && _ring.size > 0))
        armTimer();
}

void TunTcpFlow::armTimer() {
    // A running timer is left alone; otherwise steady sending would push the deadline ahead for
    // ever.
    if (!_timer.armed())
        _owner.host().workerLoop().arm(_timer, this, _rtoMs);
}

void TunTcpFlow::onDeadline() {
    if (_state == State::Closed)
        return;
    if (++_retries > kMaxRetries)
        return reset();
    _rtoMs = std::min(_rtoMs * 2, kMaxRtoMs);
    if (_state == State::SynAckSent) {
        sendSynAck();
        return armTimer();
    }
    if (_sndNxt != _sndUna) {
        // Everything not acknowledged goes again.
        _sndNxt = _sndUna;
        _finSent = false;
        pumpOut();
        return armTimer();
    }
    if (_sndWnd == 0 && _ring.size > 0) {
        // The application's window is shut: one byte asks whether it has opened.
        sendSegment(_sndNxt, _ring.data.get() + _ring.head, 1, TcpFlags::Ack);
        // The byte counts as sent, so that its acknowledgement passes the _sndMax test, but it
        // stays in the ring until then.
        ++_sndNxt;
        if (before(_sndMax, _sndNxt))
            _sndMax = _sndNxt;
        return armTimer();
    }
}

void TunTcpFlow::finishIfDone() {
    if (_state != State::Open)
        return;
    // Both directions must be done, and nothing may wait for the pair, or the application's last
    // bytes would be lost with it.
    if (_finReceived && _finAcked && _toBridge.isEmpty())
        end();
}
