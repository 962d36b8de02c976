/*
 * Stores values set on items and looks them up from the items below. resolve records the calling
 * scope as a reader of the key, then takes its own value, the nearest ancestor's or the fallback;
 * set stores a value and lets notify signal the registered readers it reaches. The first read also
 * makes a scope follow its ancestry, because a move in the tree can change every inherited answer
 * at once. The reader table is shared by all scopes, and each scope takes itself out of it when
 * destroyed.
 */
#include "ui/kit/scope.h"

#include <QQuickWindow>
#include <QSet>

#include <limits>

namespace {
// The scopes that have read each value, so a change reaches only those (GUI thread only).
std::array<QSet<Scope *>, 14> &readersOf() {
    static std::array<QSet<Scope *>, 14> readers;
    return readers;
}
} // namespace

Scope::Scope(QObject *parent) : QObject(parent), _item(qobject_cast<QQuickItem *>(parent)) {
    // The reader table is sized with a literal because Key is private to the class. Adding a key
    // without resizing the table stops the build here.
    static_assert(KeyCount == 14);
}

Scope::~Scope() {
    for (int k = 0; k < KeyCount; ++k)
        if (_reads[k])
            readersOf()[k].remove(this);
}

Scope *Scope::of(QQuickItem *item) { return qobject_cast<Scope *>(qmlAttachedPropertiesObject<Scope>(item, true)); }

// Called from const getters, hence the mutable marks and the const_cast. A scope that is never
// read is not in the table and holds no connections to its ancestors.
void Scope::noteRead(Key key) const {
    if (_reads[key])
        return;
    _reads[key] = true;
    auto *self = const_cast<Scope *>(this);
    readersOf()[key].insert(self);
    if (!_watching) {
        _watching = true;
        self->watchAncestors();
    }
}

void Scope::watchAncestors() {
    // One changed parent replaces every link above it, so the old connections are all dropped and
    // the chain is rebuilt from the item up to the root.
    for (const auto &c : std::as_const(_ancestorConnections))
        disconnect(c);
    _ancestorConnections.clear();
    // A move anywhere up the tree can change the nearest provider.
    for (QQuickItem *i = _item; i; i = i->parentItem())
        _ancestorConnections.append(connect(i, &QQuickItem::parentChanged, this, [this] {
            watchAncestors();
            notifyAll();
        }));
    disconnect(_windowConnection);
    if (_item)
        _windowConnection = connect(_item, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) {
            if (window)
                connect(window, &QWindow::heightChanged, this, &Scope::sheetHeightChanged, Qt::UniqueConnection);
            Q_EMIT sheetHeightChanged();
        });
    // This runs again after each move, and the unique connection keeps a window from being
    // connected twice, which would emit the signal twice per change.
    if (_item && _item->window())
        connect(_item->window(), &QWindow::heightChanged, this, &Scope::sheetHeightChanged, Qt::UniqueConnection);
}

QVariant Scope::resolve(Key key, const QVariant &fallback) const {
    // Noted before the early returns, so a scope hears of changes even when it holds the value
    // itself or got only the fallback.
    noteRead(key);
    if (_own[key])
        return *_own[key];
    // Passing false looks for an existing scope without creating one, so a lookup does not attach
    // objects to every ancestor.
    for (QQuickItem *i = _item ? _item->parentItem() : nullptr; i; i = i->parentItem())
        if (auto *s = qobject_cast<Scope *>(qmlAttachedPropertiesObject<Scope>(i, false)); s && s->_own[key])
            return *s->_own[key];
    return fallback;
}

QJSValue Scope::nestedPop() const { return resolve(NestedPopKey, QVariant()).value<QJSValue>(); }

void Scope::setNestedPop(const QJSValue &pop) {
    // Compared as JavaScript values with strictlyEquals, which is why this does not go through set
    // and its QVariant comparison.
    if (_own[NestedPopKey] && _own[NestedPopKey]->value<QJSValue>().strictlyEquals(pop))
        return;
    _own[NestedPopKey] = QVariant::fromValue(pop);
    notify(NestedPopKey);
}

double Scope::sheetHeight() const {
    // Reading sheetType registers this scope under SheetTypeKey. The height has no key of its own,
    // so notify emits sheetHeightChanged along with sheetTypeChanged.
    if (sheetType() != BottomSheet)
        return std::numeric_limits<double>::max();
    return _item && _item->window() ? _item->window()->height() : std::numeric_limits<double>::max();
}

void Scope::set(Key key, const QVariant &value) {
    // The first set is stored and announced even if it equals the default, since from then on it
    // hides an ancestor's value.
    if (_own[key] && *_own[key] == value)
        return;
    _own[key] = value;
    notify(key);
}

// Tells the readers of key below this scope's item whose nearest provider is this one.
void Scope::notify(Key key) {
    const auto readers = readersOf()[key]; // a signal may add or remove readers
    for (Scope *reader : readers) {
        // A handler run earlier in this loop may have destroyed this reader, whose destructor took
        // it out of the table. The pointer must not be followed before this check.
        if (!readersOf()[key].contains(reader))
            continue;
        bool below = reader == this;
        if (!below && _item && reader->_item) {
            for (QQuickItem *i = reader->_item; i; i = i->parentItem()) {
                // Tested before looking for a provider, as this scope holds the key itself. If A
                // and B both set a value and C lies below B below A, the walk from C for A's
                // change meets B first and stops, so C is not told.
                if (i == _item) {
                    below = true;
                    break;
                }
                auto *s = i == reader->_item.data() ? reader : qobject_cast<Scope *>(qmlAttachedPropertiesObject<Scope>(i, false));
                if (s && s->_own[key])
                    break; // a nearer provider keeps the reader's value
            }
        }
        if (!below)
            continue;
        switch (key) {
        case SheetTypeKey:
            Q_EMIT reader->sheetTypeChanged();
            Q_EMIT reader->sheetHeightChanged();
            break;
        case NestedPopKey: Q_EMIT reader->nestedPopChanged(); break;
        case BottomInsetKey: Q_EMIT reader->bottomInsetChanged(); break;
        case PageActiveKey: Q_EMIT reader->pageActiveChanged(); break;
        case ProfileIdKey: Q_EMIT reader->profileIdChanged(); break;
        case ItemPositionKey: Q_EMIT reader->itemPositionChanged(); break;
        case DragProxyKey: Q_EMIT reader->dragProxyChanged(); break;
        case ScrollBehaviorKey: Q_EMIT reader->scrollBehaviorChanged(); break;
        case ScrollBarPaddingKey: Q_EMIT reader->scrollBarTopPaddingChanged(); break;
        case CompactFilledKey: Q_EMIT reader->compactFilledButtonsChanged(); break;
        case CompactIconKey: Q_EMIT reader->compactIconButtonsChanged(); break;
        case FabExtendedKey: Q_EMIT reader->fabExtendedChanged(); break;
        case ClipShapeKey: Q_EMIT reader->clipShapeChanged(); break;
        case StateScopeKey: Q_EMIT reader->stateScopeChanged(); break;
        case KeyCount: break;
        }
        Q_EMIT reader->changed();
    }
}

// After a move any key may have a new provider, so the signals go out without comparing values. A
// new property's signal has to be added here as well as in notify.
void Scope::notifyAll() {
    Q_EMIT sheetTypeChanged();
    Q_EMIT nestedPopChanged();
    Q_EMIT bottomInsetChanged();
    Q_EMIT pageActiveChanged();
    Q_EMIT profileIdChanged();
    Q_EMIT itemPositionChanged();
    Q_EMIT dragProxyChanged();
    Q_EMIT sheetHeightChanged();
    Q_EMIT scrollBehaviorChanged();
    Q_EMIT scrollBarTopPaddingChanged();
    Q_EMIT compactFilledButtonsChanged();
    Q_EMIT compactIconButtonsChanged();
    Q_EMIT fabExtendedChanged();
    Q_EMIT clipShapeChanged();
    Q_EMIT stateScopeChanged();
    Q_EMIT changed();
}
