#pragma once

#include "providers/bridge/cell_watcher.h"
#include "providers/state/derived_cells.h"

#include <QQmlEngine>

// Where the status-message cards start: below the top bar, lower in the mobile view where the
// window has a caption strip of its own. 56 until a container is reachable.
class OverlayOffset : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double top READ top NOTIFY topChanged)
public:
    explicit OverlayOffset(QObject *parent = nullptr);
    double top() const { return _top; }

Q_SIGNALS:
    void topChanged();

protected:
    void subscribe(Container &container) override { _offset.watch(container, overlayTopOffsetProvider); }
    void unsubscribe() override { _offset.reset(); }

private:
    double _top = 56;
    WatchSlot<double> _offset;
};
