#pragma once

// The operating-system managers around the root view, created and started from the outermost to
// the innermost and stopped in the reverse order. The visual ones (environment ribbon, status
// overlay, window header) are QML items of the root view, nested in the same order; the others
// live here.

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Container;
class WindowService;
class ConnectivitySource;
enum class ConnectivityKind;

// The nesting order of every manager, outermost first.
const QStringList &managerStackOrder();

class ManagerStack {
public:
    struct Entry {
        QString name;
        std::function<void()> start;
        std::function<void()> stop;
    };

    ManagerStack() = default;
    ManagerStack(const ManagerStack &) = delete;
    ManagerStack &operator=(const ManagerStack &) = delete;
    ~ManagerStack();

    void add(Entry entry);
    // Starts every entry in the order added.
    void start();
    // Stops the started ones, newest first; a second call does nothing.
    void stop();
    QStringList names() const;

private:
    std::vector<Entry> _entries;
    std::size_t _started = 0;
};

// The real managers of the application over the container, in the order of managerStackOrder
// (the visual ones are left to the root view). window may be null (no window service).
// onConnectivityChanged receives the connection kinds of every change.
std::unique_ptr<ManagerStack> buildManagerStack(Container &container, WindowService *window,
                                                std::function<void(const QList<ConnectivityKind> &)> onConnectivityChanged);
