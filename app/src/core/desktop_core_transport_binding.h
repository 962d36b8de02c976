#pragma once

#include "core/desktop_core_transport.h"

#include <memory>
#include <optional>

// A stable front for the core's link: the RPC client keeps the binding's two streams for its whole
// life while the core lifecycle replaces the transport underneath. Create it with std::make_shared.
class DesktopCoreTransportBinding final : public DesktopCoreTransport,
                                          public std::enable_shared_from_this<DesktopCoreTransportBinding> {
public:
    explicit DesktopCoreTransportBinding(std::shared_ptr<DesktopCoreTransport> first);
    ~DesktopCoreTransportBinding() override;

    std::shared_ptr<DesktopCoreTransport> current() const { return _current; }

    DesktopTransportState state() const override { return _current->state(); }
    Stream<DesktopTransportEvent> events() const override { return _events.stream(); }
    Stream<QByteArray> frames() const override { return _frames.stream(); }

    SharedFuture<> open() override { return _current->open(); }
    QCoro::Task<TransportConnected> waitUntilConnected(std::chrono::milliseconds timeout) override {
        return _current->waitUntilConnected(timeout);
    }
    QCoro::Task<> send(QString text) override { return _current->send(std::move(text)); }

    // Closes the current transport and puts next in its place. A connected transport that is
    // replaced is reported as a failure on the binding's events first.
    QCoro::Task<> replace(std::shared_ptr<DesktopCoreTransport> next);
    SharedFuture<> close() override;

private:
    void _forward();
    QCoro::Task<> _close();

    std::shared_ptr<DesktopCoreTransport> _current;
    StreamController<DesktopTransportEvent> _events;
    StreamController<QByteArray> _frames;
    StreamSubscription _eventForwarding;
    StreamSubscription _frameForwarding;
    std::optional<SharedFuture<>> _closing;
};
