/*
 * Puts one pair of streams in front of a transport that can be exchanged while listeners stay
 * subscribed. Events and frames of the current transport, errors included, are copied into the
 * binding's own controllers through two subscriptions. Replacing cuts those subscriptions, closes
 * the old transport, then installs and subscribes to the next one. Closing cuts them too, closes
 * the current transport and ends both streams.
 */
#include "core/desktop_core_transport_binding.h"

#include "common/async.h"
#include "common/state_error.h"

DesktopCoreTransportBinding::DesktopCoreTransportBinding(std::shared_ptr<DesktopCoreTransport> first)
    : _current(std::move(first)) {
    _forward();
}

DesktopCoreTransportBinding::~DesktopCoreTransportBinding() = default;

// No done handler is passed, so the end of one transport's streams does not end the binding's.
void DesktopCoreTransportBinding::_forward() {
    _eventForwarding = _current->events().listen(
        [this](const DesktopTransportEvent &event) { _events.add(event); },
        [this](const std::exception_ptr &error) { _events.addError(error); });
    _frameForwarding = _current->frames().listen([this](const QByteArray &frame) { _frames.add(frame); },
                                                 [this](const std::exception_ptr &error) { _frames.addError(error); });
}

QCoro::Task<> DesktopCoreTransportBinding::replace(std::shared_ptr<DesktopCoreTransport> next) {
    auto self = weak_from_this().lock();
    if (_closing)
        throw StateError(QStringLiteral("IPC transport binding is closed"));
    if (_current->state() == DesktopTransportState::connected && !_events.isClosed())
        _events.add(TransportFailed{
            std::make_exception_ptr(StateError(QStringLiteral("Connected IPC transport was replaced"))),
            captureStack()});

    // Cut before closing, so nothing the old transport emits while it shuts down reaches the
    // binding's listeners.
    _eventForwarding.cancel();
    _frameForwarding.cancel();
    const auto previous = _current;
    std::exception_ptr closeError;
    try {
        const auto closing = previous->close();
        co_await closing;
    } catch (...) {
        closeError = std::current_exception();
    }

    if (_closing) {
        // The binding was closed while the old transport closed: the next one is not taken up.
        try {
            const auto closing = next->close();
            co_await closing;
        } catch (...) {
        }
        throw StateError(QStringLiteral("IPC transport binding is closed"));
    }
    // The swap happens even when the old transport failed to close. That error is rethrown only
    // afterwards, so a caller may catch an exception although the next transport is already in
    // place.
    _current = std::move(next);
    _forward();
    if (closeError)
        std::rethrow_exception(closeError);
}

SharedFuture<> DesktopCoreTransportBinding::close() {
    if (!_closing)
        _closing = share(_close());
    return *_closing;
}

QCoro::Task<> DesktopCoreTransportBinding::_close() {
    auto self = weak_from_this().lock();
    _eventForwarding.cancel();
    _frameForwarding.cancel();
    std::exception_ptr closeError;
    try {
        const auto closing = _current->close();
        co_await closing;
    } catch (...) {
        closeError = std::current_exception();
    }
    // Both streams end even when the transport's close threw.
    _events.close();
    _frames.close();
    if (closeError)
        std::rethrow_exception(closeError);
}
