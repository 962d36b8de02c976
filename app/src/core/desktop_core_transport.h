#pragma once

#include <utility> // before shared_future.h, which uses std::exchange

#include "common/shared_future.h"
#include "common/stream.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <exception>
#include <variant>

#include <qcoro/qcorotask.h>

// The states of the core's socket link.
enum class DesktopTransportState { idle, starting, ready, connected, failed, closed };

QString desktopTransportStateName(DesktopTransportState state);

// The socket server listens.
struct TransportReady {
    bool operator==(const TransportReady &) const = default;
};
inline constexpr TransportReady transportReady{};

// A core connected; generation counts the connections of one transport from 1.
struct TransportConnected {
    qint64 generation = 0;
    bool operator==(const TransportConnected &) const = default;
};

// The connection of that generation ended.
struct TransportDisconnected {
    qint64 generation = 0;
    bool operator==(const TransportDisconnected &) const = default;
};

// The link failed.
struct TransportFailed {
    std::exception_ptr error;
    QString stackTrace;
};

using DesktopTransportEvent = std::variant<TransportReady, TransportConnected, TransportDisconnected, TransportFailed>;

// The link to the core: its state, its events and the core's messages (one JSON object's UTF-8 bytes
// per data frame), and the operations to open it, wait for a core, send one message and close it.
class DesktopCoreTransport {
public:
    virtual ~DesktopCoreTransport() = default;

    virtual DesktopTransportState state() const = 0;
    // Broadcast streams.
    virtual Stream<DesktopTransportEvent> events() const = 0;
    virtual Stream<QByteArray> frames() const = 0;

    virtual SharedFuture<> open() = 0;
    virtual QCoro::Task<TransportConnected> waitUntilConnected(std::chrono::milliseconds timeout) = 0;
    virtual QCoro::Task<> send(QString text) = 0;
    virtual SharedFuture<> close() = 0;
};
