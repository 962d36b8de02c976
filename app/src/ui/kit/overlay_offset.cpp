/*
 * Stores each new offset from the watched cell and emits topChanged only on a difference.
 */
#include "ui/kit/overlay_offset.h"

OverlayOffset::OverlayOffset(QObject *parent)
    : CellWatcher(parent), _offset([this](const double *, const double &next) {
          if (next == _top)
              return;
          _top = next;
          Q_EMIT topChanged();
      }) {}
