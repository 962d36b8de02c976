#pragma once

// The working state of the editable dashboard grid. It owns the committed list of items (each a
// map with a `crossAxisCellCount`), measures the grid's items when a drag or delete starts, and
// moves them only visually while the user drags: a hovered item (120 ms debounce) moves the
// dragged one to its place and every item slides (420 ms) to where packGridSlots puts it in the
// new order. A drop commits the new order at once for snapshotChildren and lands the item with a
// spring; the grid itself is rebuilt only when a drop, a delete or an add is committed. All time
// runs on the application clock.

#include "common/clock.h"
#include "ui/kit/charts.h"

#include <QEasingCurve>
#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>
#include <optional>

class PackedGrid;
class SpringDriver;
class QQuickItem;

class SuperGridState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PackedGrid *grid READ grid WRITE setGrid NOTIFY gridChanged)
    Q_PROPERTY(int crossAxisCount MEMBER _count NOTIFY layoutInputsChanged)
    Q_PROPERTY(double mainAxisSpacing MEMBER _mainSpacing NOTIFY layoutInputsChanged)
    Q_PROPERTY(double crossAxisSpacing MEMBER _crossSpacing NOTIFY layoutInputsChanged)
    // Whether idle items wiggle (off under reduced motion and in tests).
    Q_PROPERTY(bool wiggling READ wiggling WRITE setWiggling NOTIFY shakeChanged)
    Q_PROPERTY(QVariantList items READ items NOTIFY committed)
    Q_PROPERTY(int length READ length NOTIFY committed)
    Q_PROPERTY(bool dragging READ dragging NOTIFY dragChanged)
    Q_PROPERTY(bool landing READ landing NOTIFY dragChanged)
    // The item index that is dragged or landing, -1 for none; its measured size.
    Q_PROPERTY(int activeItem READ activeItem NOTIFY dragChanged)
    Q_PROPERTY(QSizeF activeSize READ activeSize NOTIFY dragChanged)
    // Display position of the dragged item, -1 when nothing is dragged.
    Q_PROPERTY(int dragIndex READ dragIndex NOTIFY dragChanged)
    // Where the landing copy stands (grid coordinates) and how far it is lifted (1 → 0).
    Q_PROPERTY(QPointF landingPosition READ landingPosition NOTIFY landingMoved)
    Q_PROPERTY(double lift READ lift NOTIFY landingMoved)
    // Bumped on every tick of the reflow, so translations bound to translationOf() refresh.
    Q_PROPERTY(int frame READ frame NOTIFY frameChanged)
    // The wiggle phase, 0 … 1, repeating every 480 ms while wiggling.
    Q_PROPERTY(double shake READ shake NOTIFY shakeChanged)
    // The item whose delete badge was pressed (-1: none) and its shrink-and-fade progress (0 … 1).
    Q_PROPERTY(int fadingItem READ fadingItem NOTIFY fadeChanged)
    Q_PROPERTY(double fade READ fade NOTIFY fadeChanged)
    Q_PROPERTY(QString removeTip READ removeTip CONSTANT)

public:
    static constexpr std::chrono::milliseconds kHoverDelay{120};
    static constexpr int kReflowMs = 420;
    static constexpr int kFadeMs = 300;
    static constexpr int kShakeMs = 480;
    static constexpr std::chrono::milliseconds kScrollStep{25};
    static constexpr double kMaxScrollStep = 20;

    explicit SuperGridState(QObject *parent = nullptr);
    ~SuperGridState() override;

    PackedGrid *grid() const { return _grid; }
    void setGrid(PackedGrid *grid);
    bool wiggling() const { return _wiggling; }
    void setWiggling(bool on);
    QVariantList items() const { return _items; }
    int length() const { return int(_items.size()); }
    bool dragging() const { return _isDragging; }
    bool landing() const { return _isLanding; }
    int activeItem() const { return _activeItem; }
    QSizeF activeSize() const { return _activeSize; }
    int dragIndex() const { return _dragIndex; }
    QPointF landingPosition() const { return _landingPosition; }
    double lift() const { return _lift; }
    int frame() const { return _frame; }
    double shake() const { return _shake.value(); }
    int fadingItem() const { return _fadingItem; }
    double fade() const { return _fadingItem >= 0 ? _fadeCurve.valueForProgress(_fade.value()) : 0; }
    QString removeTip() const;

    // Takes the first list of items; later calls do nothing (items are added with handleAdd).
    Q_INVOKABLE void setInitialItems(const QVariantList &items);
    // The edited list: without an item whose removal animates, in the dropped order during a landing.
    Q_INVOKABLE QVariantList snapshotChildren() const;
    Q_INVOKABLE void handleAdd(const QVariant &item);
    // Calls back with true at once when no landing runs, else when it ends: true when the item
    // landed and the order is committed, false when the landing was abandoned.
    Q_INVOKABLE void whenLandingSettled(const QJSValue &callback);

    // Pointer positions are in scene coordinates.
    Q_INVOKABLE void startDrag(int item, QPointF scenePointer);
    Q_INVOKABLE void moveDrag(QPointF scenePointer);
    Q_INVOKABLE void endDrag(QPointF sceneTopLeft);
    // The delete badge of an item was pressed: it shrinks and fades, then the others close the gap.
    Q_INVOKABLE void requestDelete(int item);
    // The current reflow translation of an item.
    Q_INVOKABLE QPointF translationOf(int item) const;
    // Ends everything at once: the grid is going away.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void gridChanged();
    void layoutInputsChanged();
    void committed();
    // A drop, delete or add was committed (not the first list).
    void itemsCommitted();
    void dragChanged();
    void landingMoved();
    void frameChanged();
    void shakeChanged();
    void fadeChanged();

private:
    enum class Reflow { Hover, Delete };
    struct Motion {
        QPointF from;
        QPointF to;
    };
    bool captureLayout();
    bool transform(Reflow purpose);
    void reflowTick();
    void scheduleHover(int item);
    void handleHover(int item);
    void handleDelete(int item);
    void cancelFade();
    void commit(const QVariantList &items, bool byUser = true);
    void resetDragState();
    void landingMovedTo(double v);
    void landingSettledNow();
    void landingCancelled();
    void completeLanding(bool landed);
    void autoScroll();
    int hitItem(QPointF gridPoint) const;
    static int spanOf(const QVariant &item);

    QPointer<PackedGrid> _grid;
    int _count = 1;
    double _mainSpacing = 0;
    double _crossSpacing = 0;
    bool _initialised = false;
    bool _disposed = false;
    QVariantList _items;
    QVariantList _current;
    std::optional<QVariantList> _pending;
    QList<int> _order;
    int _dragIndex = -1;
    QPointF _dragTarget;
    QList<QSizeF> _sizes;
    QList<QPointF> _offsets;
    QPointF _gridOrigin;
    QSizeF _gridSize;
    QRectF _dragRect;
    QPointF _pressPointer;
    bool _isDragging = false;
    int _hovered = -1;
    TimerHandle _hoverTimer;
    int _activeItem = -1;
    bool _isLanding = false;
    QSizeF _activeSize;
    QHash<int, Motion> _motions;
    ChartProgress _reflow;
    Reflow _reflowPurpose = Reflow::Hover;
    QEasingCurve _reflowCurve{QEasingCurve::BezierSpline};
    int _frame = 0;
    SpringDriver *_landingSpring;
    QPointF _landingFrom;
    QPointF _landingPosition;
    double _lift = 0;
    QVariantList _landingList;
    QList<QJSValue> _landingWaiters;
    ChartProgress _shake;
    bool _wiggling = false;
    ChartProgress _fade;
    QEasingCurve _fadeCurve{QEasingCurve::BezierSpline};
    int _fadingItem = -1;
    QPointer<QQuickItem> _scrollView;
    TimerHandle _scrollTimer;
};
