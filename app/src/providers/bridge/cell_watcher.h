#pragma once

#include "providers/container.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

// Base of the QML items that show an auto-dispose or family cell. A watcher subscribes when its
// component is complete, subscribes again when one of its argument properties changes, and lets the
// cell go when destroyed: a view keeps the cell alive exactly while it is shown.
//
//   class IsUpdatingWatcher : public CellWatcher {
//       Q_OBJECT
//       Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
//       Q_PROPERTY(bool value READ value NOTIFY valueChanged)
//       ...
//       void setKey(const QString &key) { if (key != _key) { _key = key; Q_EMIT keyChanged(); argumentsChanged(); } }
//       bool value() const { return _value.current() && *_value.current(); }
//   protected:
//       void subscribe(Container &c) override { _value.watch(c, isUpdatingProvider(_key)); }
//   private:
//       WatchSlot<bool> _value{[this](const bool *, const bool &) { Q_EMIT valueChanged(); }};
class CellWatcher : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // A nested scope (StateScope) whose cells this watcher uses; the engine's container when unset.
    Q_PROPERTY(QObject *scope READ scope WRITE setScope NOTIFY scopeChanged)
    // Whether the watcher holds its cells (after completion, while a container is reachable).
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    explicit CellWatcher(QObject *parent = nullptr);
    ~CellWatcher() override;

    void classBegin() override {}
    void componentComplete() override;

    QObject *scope() const { return _scope; }
    void setScope(QObject *scope);
    bool active() const { return _active; }

Q_SIGNALS:
    void scopeChanged();
    void activeChanged();

protected:
    // (Re)subscribes the watcher's slots for the current arguments.
    virtual void subscribe(Container &container) = 0;
    // Drops every subscription.
    virtual void unsubscribe() = 0;
    // Argument setters call this; before completion it only records the value.
    void argumentsChanged();

private:
    Container *container() const;
    void setActive(bool active);

    QPointer<QObject> _scope;
    bool _complete = false;
    bool _active = false;
};

// One watched cell of a watcher. watch() replaces the subscription (the new one is made first, so a
// cell shared by the old and the new argument is not dropped) and reports the current value at once
// with a null previous value.
template <typename V>
class WatchSlot {
public:
    using OnChange = std::function<void(const V *previous, const V &next)>;
    explicit WatchSlot(OnChange onChange, ErrorCallback onError = {})
        : _onChange(std::move(onChange)), _onError(std::move(onError)) {}
    WatchSlot(const WatchSlot &) = delete;
    WatchSlot &operator=(const WatchSlot &) = delete;

    template <typename H>
    void watch(Container &container, const H &handle) {
        _subscription = container.listen(
            handle, [this](const V *previous, const V &next) { _onChange(previous, next); }, false,
            [this](const std::exception_ptr &error) {
                if (_onError)
                    _onError(error);
            });
        try {
            const V &current = _subscription.read();
            _onChange(nullptr, current);
        } catch (...) {
            if (_onError)
                _onError(std::current_exception());
        }
    }
    void reset() { _subscription.close(); }
    bool active() const { return _subscription.active(); }
    // The current value; null when not subscribed or when the cell failed.
    const V *current() const {
        if (!_subscription.active())
            return nullptr;
        try {
            return &_subscription.read();
        } catch (...) {
            return nullptr;
        }
    }

private:
    OnChange _onChange;
    ErrorCallback _onError;
    CellSubscription<V> _subscription;
};
