/*
 * Answers rule-set lookups from an immutable snapshot, and hands new snapshots from a publisher to
 * readers, which keep their copy until the slot's version moves on.
 */
#include "route_snapshot.h"

#include "geo_databases.h"

MatchResult RouteSnapshot::matchRuleSet(const QString &name, const ConnMetadata &md) const {
    if (!ruleSets)
        return MatchResult::No;
    const auto it = ruleSets->constFind(name);
    if (it == ruleSets->constEnd() || !*it)
        return MatchResult::No;
    return (*it)->match(md, geoView.get());
}

void SnapshotSlot::publish(std::shared_ptr<const RouteSnapshot> snapshot) {
    std::lock_guard lock(_mutex);
    _current = std::move(snapshot);
    _version.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const RouteSnapshot> SnapshotSlot::current() const {
    std::lock_guard lock(_mutex);
    return _current;
}

const std::shared_ptr<const RouteSnapshot> &SnapshotSlot::Reader::get() {
    const quint64 version = _slot->version();
    if (version != _seen || !_snapshot) {
        std::lock_guard lock(_slot->_mutex);
        _snapshot = _slot->_current;
        // Read under the mutex that publish() holds, so _seen belongs to exactly the snapshot
        // copied above and relaxed order is enough.
        _seen = _slot->_version.load(std::memory_order_relaxed);
    }
    return _snapshot;
}
