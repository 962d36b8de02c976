/*
 * Separates what is committed from what is shown: _items changes only in commit and dispose, while
 * _order maps display positions to item indices and is permuted during a drag or delete. A drag
 * runs from startDrag, which measures the grid, through moveDrag and the delayed handleHover to
 * transform, which animates the new order; endDrag then starts the landing spring, whose end
 * commits. A delete fades first, then handleDelete closes the gap through the same transform, and
 * reflowTick commits. Both paths end in resetDragState, which drops the measurements, so the next
 * one must call captureLayout again.
 */
#include "ui/kit/super_grid_state.h"

#include "l10n/app_localizations.h"
#include "ui/kit/grid_layout.h"
#include "ui/kit/grid_packing.h"
#include "ui/kit/spring_simulation.h"

#include <QQuickItem>
#include <algorithm>
#include <cmath>

SuperGridState::SuperGridState(QObject *parent)
    : QObject(parent), _reflow([this] { reflowTick(); }), _landingSpring(new SpringDriver(this)),
      _shake([this] {
          // One run covers one wiggle cycle, and the next starts here only while wiggling is on,
          // so switching it off lets the current cycle run out.
          if (_shake.value() >= 1 && _wiggling && !_disposed)
              _shake.start(kShakeMs);
          Q_EMIT shakeChanged();
      }),
      _fade([this] {
          Q_EMIT fadeChanged();
          // The fade has finished, so the second half of the delete, closing the gap, begins.
          if (_fadingItem >= 0 && _fade.value() >= 1 && !_fade.running())
              handleDelete(_fadingItem);
      }) {
    // Reflow curve: a slight overshoot before settling.
    _reflowCurve.addCubicBezierSegment({0.22, 0.72}, {0.24, 1.08}, {1, 1});
    // Eases in: the fade starts slowly and speeds up towards the end.
    _fadeCurve.addCubicBezierSegment({0.42, 0.0}, {1.0, 1.0}, {1, 1});
    _landingSpring->setSpring(kLandingSpring);
    connect(_landingSpring, &SpringDriver::valueChanged, this, [this] { landingMovedTo(_landingSpring->value()); });
    connect(_landingSpring, &SpringDriver::settled, this, &SuperGridState::landingSettledNow);
    // A stopped spring abandons the landing. After a normal settle _isLanding is already false, so
    // a later stop has no effect.
    connect(_landingSpring, &SpringDriver::stopped, this, &SuperGridState::landingCancelled);
}

SuperGridState::~SuperGridState() { dispose(); }

QString SuperGridState::removeTip() const { return AppLocalizations::instance().remove(); }

void SuperGridState::setGrid(PackedGrid *grid) {
    if (_grid == grid)
        return;
    _grid = grid;
    Q_EMIT gridChanged();
}

void SuperGridState::setWiggling(bool on) {
    if (_wiggling == on)
        return;
    _wiggling = on;
    if (on)
        _shake.start(kShakeMs);
    Q_EMIT shakeChanged();
}

// An item without the key, or one that is not a map, spans one cell.
int SuperGridState::spanOf(const QVariant &item) {
    const QVariant v = item.toMap().value(QStringLiteral("crossAxisCellCount"));
    return v.isValid() ? v.toInt() : 1;
}

void SuperGridState::setInitialItems(const QVariantList &items) {
    if (std::exchange(_initialised, true))
        return;
    commit(items, false);
    resetDragState();
}

// _pending exists only while the gap of a deleted item closes; during the fade before that, the
// item is still in the list. During a drag the old order is reported until the release.
QVariantList SuperGridState::snapshotChildren() const { return _pending ? *_pending : _current; }

void SuperGridState::handleAdd(const QVariant &item) {
    QVariantList next = _items;
    next.append(item);
    commit(next);
}

// Makes the list both the committed and the reported one and sets _order back to 0, 1, 2 and so
// on. Listeners of committed run before those of itemsCommitted, which the first list does not
// emit.
void SuperGridState::commit(const QVariantList &items, bool byUser) {
    _items = items;
    _current = items;
    _order.clear();
    for (int i = 0; i < int(items.size()); ++i)
        _order.append(i);
    Q_EMIT committed();
    if (byUser)
        Q_EMIT itemsCommitted();
}

void SuperGridState::whenLandingSettled(const QJSValue &callback) {
    if (!callback.isCallable())
        return;
    if (_isLanding)
        _landingWaiters.append(callback);
    else
        QJSValue(callback).call({true});
}

// ---- measuring and reflow ----

bool SuperGridState::captureLayout() {
    // Without a laid-out grid there is nothing to measure, and the caller has to give up its drag
    // or delete.
    if (!_grid || _grid->width() <= 0)
        return false;
    _grid->layoutNow();
    const QList<QQuickItem *> children = _grid->gridChildren();
    // Sizes and offsets are looked up by item index, so the grid must show exactly one child per
    // item.
    if (children.size() != _items.size())
        return false;
    _gridOrigin = _grid->mapToScene({0, 0});
    _sizes.clear();
    _offsets.clear();
    for (QQuickItem *child : children) {
        _sizes.append(child->size());
        _offsets.append(child->position());
    }
    _gridSize = _grid->size();
    return true;
}

QPointF SuperGridState::translationOf(int item) const {
    const auto it = _motions.constFind(item);
    if (it == _motions.cend())
        return {};
    // The curve passes 1 by about one percent near its end, so an item moving 100 pixels briefly
    // stands at 101 before it settles.
    const double t = _reflowCurve.valueForProgress(_reflow.value());
    return it->from + (it->to - it->from) * t;
}

bool SuperGridState::transform(Reflow purpose) {
    const qsizetype n = _items.size();
    // Fails when captureLayout has not run since the last reset, as _offsets is then empty. The
    // negated comparisons also reject NaN sizes.
    if (_sizes.size() != n || _offsets.size() != n || !(_gridSize.width() > 0) || !(_gridSize.height() > 0))
        return false;
    QList<int> spans;
    QList<double> heights;
    for (int j : std::as_const(_order)) {
        spans.append(spanOf(_items[j]));
        heights.append(_sizes[j].height());
    }
    GridGeometry geometry;
    try {
        geometry = packGridSlots(_gridSize.width(), _crossSpacing, _mainSpacing, spans, _count, heights);
    } catch (const std::invalid_argument &) {
        return false;
    }
    // A new reflow starts from where every item stands now, so nothing jumps.
    QHash<int, Motion> motions;
    // Here k is a display position and j the item standing there: slots go by k, measurements by
    // j. An item removed from _order gets no motion.
    for (int k = 0; k < int(_order.size()); ++k) {
        const int j = _order[k];
        const QPointF target(geometry.slots[k].crossAxisIndex * geometry.stride, geometry.slots[k].mainAxisOffset);
        if (k == _dragIndex)
            _dragTarget = target;
        // translationOf still reads the old motions and the old progress, so the new ones are
        // collected aside and the reflow is restarted only after the loop.
        motions.insert(j, {translationOf(j), target - _offsets[j]});
    }
    _motions = motions;
    _reflowPurpose = purpose;
    _reflow.start(kReflowMs);
    return true;
}

void SuperGridState::reflowTick() {
    ++_frame;
    Q_EMIT frameChanged();
    if (_reflow.value() < 1 || _reflow.running() || _disposed)
        return;
    if (_reflowPurpose == Reflow::Delete && _pending) {
        // Copied before _pending is cleared, since commit needs the list and snapshotChildren must
        // report the committed list from then on.
        const QVariantList remaining = *_pending;
        _pending.reset();
        _fadingItem = -1;
        Q_EMIT fadeChanged();
        commit(remaining);
        resetDragState();
    }
}

// ---- dragging ----

void SuperGridState::startDrag(int item, QPointF scenePointer) {
    if (_isLanding || _pending || _fadingItem >= 0)
        return;
    resetDragState();
    // An unmeasurable layout leaves the drag without effect: its release only resets.
    if (item < 0 || item >= _items.size() || !captureLayout())
        return;
    _isDragging = true;
    _dragIndex = item;
    _dragTarget = _offsets[item];
    _activeItem = item;
    _activeSize = _sizes[item];
    _dragRect = QRectF(_dragTarget + _gridOrigin, _sizes[item]);
    _pressPointer = scenePointer;
    _hovered = -1;
    // The nearest enclosing scroll view scrolls when the dragged item passes its edge.
    _scrollView.clear();
    // The nearest match wins, so with nested scroll views only the innermost one scrolls.
    for (QQuickItem *p = _grid->parentItem(); p; p = p->parentItem())
        if (p->inherits("QQuickFlickable")) {
            _scrollView = p;
            break;
        }
    Q_EMIT dragChanged();
}

int SuperGridState::hitItem(QPointF p) const {
    for (int j = 0; j < int(_offsets.size()); ++j) {
        if (!_order.contains(j))
            continue;
        // Tests where the item is seen now, in the middle of a slide too, rather than its measured
        // place.
        if (QRectF(_offsets[j] + translationOf(j), _sizes[j]).contains(p))
            return j;
    }
    return -1;
}

void SuperGridState::moveDrag(QPointF scenePointer) {
    if (!_isDragging || !_grid)
        return;
    // Moves by the pointer's distance from the press point, so the item keeps its place under the
    // finger.
    _dragRect = QRectF(_offsets[_activeItem] + _gridOrigin + (scenePointer - _pressPointer), _dragRect.size());
    // Entering an item's area schedules a hover; staying inside it does not.
    const int hit = hitItem(_grid->mapFromScene(scenePointer));
    if (hit != _hovered) {
        _hovered = hit;
        if (hit >= 0)
            scheduleHover(hit);
    }
    autoScroll();
}

void SuperGridState::scheduleHover(int item) {
    // Leaving for an empty area does not cancel the delay. handleHover therefore checks the drag
    // state again when it fires.
    _hoverTimer = appClock().schedule(kHoverDelay, [this, item] {
        _hoverTimer.release();
        handleHover(item);
    });
}

void SuperGridState::handleHover(int item) {
    const int d = _activeItem;
    if (_disposed || !_isDragging || d < 0 || d >= _offsets.size())
        return;
    const int p = int(_order.indexOf(item));
    // The item may have left _order, or it is the dragged one itself, which is already in this
    // place.
    if (p < 0 || p == _dragIndex)
        return;
    // A move, not a swap: the hovered item and everything between shift by one place.
    const int f = _dragIndex;
    // With order 0 1 2 3, dragging item 0 over item 2 gives 1 2 0 3: items 1 and 2 move up one
    // place and item 0 takes position 2. It reads the old _order throughout, so it writes to a
    // copy.
    QList<int> next = _order;
    for (int k = 0; k < int(_order.size()); ++k) {
        if (k == p)
            next[k] = d;
        else if (p < k && k <= f)
            next[k] = _order[k - 1];
        else if (f <= k && k < p)
            next[k] = _order[k + 1];
    }
    _order = next;
    _dragIndex = p;
    Q_EMIT dragChanged();
    transform(Reflow::Hover);
}

void SuperGridState::autoScroll() {
    // moveDrag calls this on every movement, so the earlier step is dropped to keep a single chain
    // of timers.
    _scrollTimer.cancel();
    if (!_isDragging || !_scrollView)
        return;
    const double top = _scrollView->mapToScene({0, 0}).y();
    const double bottom = top + _scrollView->height();
    double step = 0;
    if (_dragRect.top() < top)
        step = -std::min(top - _dragRect.top(), kMaxScrollStep);
    else if (_dragRect.bottom() > bottom)
        step = std::min(_dragRect.bottom() - bottom, kMaxScrollStep);
    const double y = _scrollView->property("contentY").toDouble();
    const double originY = _scrollView->property("originY").toDouble();
    const double maxY = originY + std::max(0.0, _scrollView->property("contentHeight").toDouble() - _scrollView->height());
    const double next = std::clamp(y + step, originY, maxY);
    // Ends the chain when the item is inside the view or the content is at its end; the next
    // pointer movement tries again.
    if (std::abs(next - y) < 1)
        return;
    _scrollView->setProperty("contentY", next);
    _scrollTimer = appClock().schedule(kScrollStep, [this] {
        _scrollTimer.release();
        autoScroll();
    });
}

void SuperGridState::endDrag(QPointF sceneTopLeft) {
    const bool wasDragging = std::exchange(_isDragging, false);
    _scrollTimer.cancel();
    _hoverTimer.cancel();
    const int d = _activeItem;
    if (!wasDragging || _dragIndex < 0 || _dragIndex >= _items.size() || d < 0 || d >= _items.size()) {
        resetDragState();
        return;
    }
    QVariantList next = _items;
    // One move gives the same order as all the hover steps together: A B C D with item 0 dropped
    // at position 2 becomes B C A D.
    next.move(d, _dragIndex);
    _current = next;
    _landingList = next;
    _landingFrom = _grid ? _grid->mapFromScene(sceneTopLeft) : sceneTopLeft - _gridOrigin;
    _isLanding = true;
    // Sets the start position and full lift before dragChanged announces the landing, so the copy
    // does not show at an old place first.
    landingMovedTo(0);
    Q_EMIT dragChanged();
    _landingSpring->run(0, 1);
}

void SuperGridState::landingMovedTo(double v) {
    // The position follows the spring even past 1, while the lift stays within 0 and 1; at 0.25
    // the lift is 0.75.
    _landingPosition = _landingFrom + (_dragTarget - _landingFrom) * v;
    _lift = std::clamp(1 - v, 0.0, 1.0);
    Q_EMIT landingMoved();
}

void SuperGridState::landingSettledNow() {
    if (!_isLanding || _disposed)
        return;
    // The rebuilt grid already puts items in their new places, so a leftover translation would
    // shift them twice.
    _motions.clear();
    _isLanding = false;
    commit(_landingList);
    resetDragState();
    completeLanding(true);
}

void SuperGridState::landingCancelled() {
    if (!_isLanding)
        return;
    _isLanding = false;
    // On disposal only the waiters are told; resetting would emit signals from an object that is
    // going away.
    if (!_disposed) {
        // The committed list stays as it was; snapshotChildren reports it again.
        _current = _items;
        resetDragState();
    }
    completeLanding(false);
}

void SuperGridState::completeLanding(bool landed) {
    // The list is taken out first, so a callback may register again without changing the list
    // being walked, and each waiter is called once.
    const QList<QJSValue> waiters = std::exchange(_landingWaiters, {});
    for (QJSValue cb : waiters)
        cb.call({landed});
}

// ---- deleting ----

void SuperGridState::requestDelete(int item) {
    // One delete at a time, never during a drag or landing: an ignored request leaves the item as it is.
    if (_disposed || _pending || _isDragging || _isLanding || _fadingItem >= 0 || item < 0 || item >= _items.size())
        return;
    _fadingItem = item;
    _fade.start(kFadeMs);
}

void SuperGridState::cancelFade() {
    // With no fading item fade() returns 0, so the item is shown whole again.
    _fadingItem = -1;
    Q_EMIT fadeChanged();
}

void SuperGridState::handleDelete(int item) {
    if (_disposed || _pending || _isDragging || !captureLayout() || !_order.contains(item)) {
        cancelFade();
        return;
    }
    // Taken out of _order only; _items and the measurements keep their length, so the item indices
    // stay valid during the reflow.
    _order.removeAll(item);
    QVariantList remaining = _items;
    remaining.removeAt(item);
    _pending = remaining;
    if (!transform(Reflow::Delete)) {
        // Without a reflow no tick would ever commit the removal, so the full order is restored
        // and the item stays.
        _pending.reset();
        _order.clear();
        for (int i = 0; i < int(_items.size()); ++i)
            _order.append(i);
        cancelFade();
    }
}

// ---- reset and disposal ----

void SuperGridState::resetDragState() {
    // Set before the progress is restarted, so that a tick from it cannot be taken for the end of
    // a delete.
    _reflowPurpose = Reflow::Hover;
    _reflow.start(0);
    _sizes = QList<QSizeF>(_items.size());
    _offsets.clear();
    _motions.clear();
    _gridSize = {};
    _activeItem = -1;
    _isLanding = false;
    _activeSize = {};
    _dragTarget = {};
    _gridOrigin = {};
    _dragRect = {};
    _dragIndex = -1;
    _hovered = -1;
    ++_frame;
    Q_EMIT frameChanged();
    Q_EMIT dragChanged();
}

void SuperGridState::dispose() {
    if (std::exchange(_disposed, true))
        return;
    _isDragging = false;
    _scrollTimer.cancel();
    _hoverTimer.cancel();
    // _disposed is already set, so a landing that ends here commits nothing. The call below finds
    // an empty waiter list if this one has emptied it.
    _landingSpring->stop();
    completeLanding(false);
    _items.clear();
    _current.clear();
    _pending.reset();
    _motions.clear();
}
