#pragma once

#include "providers/container.h"

#include <memory>
#include <vector>

// The cell subscriptions a manager holds from start to stop, of any value type.
class CellSubscriptions {
public:
    template <typename H, typename F>
    void listen(Container &container, const H &handle, F &&onChange, bool fireImmediately = false) {
        using V = typename H::Value;
        _items.push_back(std::make_shared<CellSubscription<V>>(
            container.listen(handle, std::forward<F>(onChange), fireImmediately)));
    }
    // Closes them, newest first.
    void clear() {
        while (!_items.empty())
            _items.pop_back();
    }
    bool empty() const { return _items.empty(); }

private:
    std::vector<std::shared_ptr<void>> _items;
};
