#pragma once

#include <functional>
#include <utility>

// The writes a list cell has in flight, and the readings of its watched query that they make stale.
// The database worker runs jobs in order and hands results back in that order, so a reading that
// arrives while one of the cell's writes has not come back was taken before that write ran: it
// would put the list back as it was before the write, and is dropped. When the last write comes
// back and something was dropped, the query is read once more (the write may have changed nothing
// and so brought no reading of its own). Only on the event loop's thread.
class WriteFence {
public:
    void begin() { ++_pending; }
    void end() {
        if (--_pending > 0 || !_missed)
            return;
        _missed = false;
        if (_reread)
            _reread();
    }
    // Whether a reading that arrives now may replace the list.
    bool admit() {
        if (_pending == 0)
            return true;
        _missed = true;
        return false;
    }
    bool writing() const { return _pending > 0; }
    // How to read the query again; the latest watch sets it.
    void setReread(std::function<void()> reread) { _reread = std::move(reread); }

private:
    int _pending = 0;
    bool _missed = false;
    std::function<void()> _reread;
};
