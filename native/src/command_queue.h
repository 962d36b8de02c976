// A queue of commands for a thread that waits in poll(): posting a command wakes it through an eventfd.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace ostrel::native {

class CommandQueue {
public:
    CommandQueue() : _wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (_wakeFd < 0)
            throw std::runtime_error("eventfd failed");
    }
    ~CommandQueue() { close(_wakeFd); }
    CommandQueue(const CommandQueue &) = delete;
    CommandQueue &operator=(const CommandQueue &) = delete;

    // The descriptor to poll for POLLIN.
    int wakeFd() const { return _wakeFd; }

    void push(std::function<void()> command) {
        {
            std::lock_guard lock(_mutex);
            _commands.push_back(std::move(command));
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write(_wakeFd, &one, sizeof one);
    }

    bool empty() {
        std::lock_guard lock(_mutex);
        return _commands.empty();
    }

    // Runs every queued command in order; called by the owning thread after its wake descriptor fired.
    void runPending() {
        uint64_t value;
        [[maybe_unused]] auto n = read(_wakeFd, &value, sizeof value);
        for (;;) {
            std::function<void()> command;
            {
                std::lock_guard lock(_mutex);
                if (_commands.empty())
                    return;
                command = std::move(_commands.front());
                _commands.pop_front();
            }
            command();
        }
    }

private:
    int _wakeFd;
    std::mutex _mutex;
    std::deque<std::function<void()>> _commands;
};

} // namespace ostrel::native
