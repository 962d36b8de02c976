#pragma once

// Values inherited down the item tree: the sheet form a content is shown in (and the sheet's
// nested pop), the bottom inset, whether the page is active, the profile being edited, the scroll
// behaviour of the lists below. An item that sets one (Scope.sheetType: Scope.BottomSheet)
// provides it to every item below; a reader gets the value of the nearest ancestor that set it,
// found through parentItem(), and is notified when it changes. Outside any scope the defaults
// apply.
//
// A change reaches only the scopes that have read that value and lie below the item that changed
// it with no nearer provider between (each value has its own signal); a reader also hears when an
// item above it moves to another parent.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariant>

#include <array>
#include <optional>

class Scope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached to items")
    QML_ATTACHED(Scope)
    Q_PROPERTY(SheetType sheetType READ sheetType WRITE setSheetType NOTIFY sheetTypeChanged)
    // Closes the whole sheet a content is shown in, with a result: set by a sheet that holds a
    // stack of pages of its own (PagedSheet); undefined elsewhere. Navigator.safeNestedPop uses it.
    Q_PROPERTY(QJSValue nestedPop READ nestedPop WRITE setNestedPop NOTIFY nestedPopChanged)
    Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY bottomInsetChanged)
    Q_PROPERTY(bool pageActive READ pageActive WRITE setPageActive NOTIFY pageActiveChanged)
    Q_PROPERTY(QVariant profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    // A row's place in a group of rows drawn as one card; NoPosition outside any group.
    Q_PROPERTY(ItemPosition itemPosition READ itemPosition WRITE setItemPosition NOTIFY itemPositionChanged)
    // Set on the copy of a row that is being dragged in a reorderable list.
    Q_PROPERTY(bool dragProxy READ dragProxy WRITE setDragProxy NOTIFY dragProxyChanged)
    // 68 under a bottom sheet, otherwise 10.
    Q_PROPERTY(double sheetTopPadding READ sheetTopPadding NOTIFY sheetTypeChanged)
    // The height editors may give their content: the window's height inside a bottom sheet, the
    // largest finite number (no limit) elsewhere. Multiply it: Scope.sheetHeight * 0.65.
    Q_PROPERTY(double sheetHeight READ sheetHeight NOTIFY sheetHeightChanged)
    // Whether vertical lists below get the application's scroll bar, and its inset from the top.
    Q_PROPERTY(ScrollBehavior scrollBehavior READ scrollBehavior WRITE setScrollBehavior NOTIFY scrollBehaviorChanged)
    Q_PROPERTY(double scrollBarTopPadding READ scrollBarTopPadding WRITE setScrollBarTopPadding NOTIFY scrollBarTopPaddingChanged)
    // Compact button themes: filled buttons, and icon buttons, below shrink to their content.
    Q_PROPERTY(bool compactFilledButtons READ compactFilledButtons WRITE setCompactFilledButtons NOTIFY compactFilledButtonsChanged)
    Q_PROPERTY(bool compactIconButtons READ compactIconButtons WRITE setCompactIconButtons NOTIFY compactIconButtonsChanged)
    // Whether the page's floating action button shows its label (it folds while scrolling down).
    Q_PROPERTY(bool fabExtended READ fabExtended WRITE setFabExtended NOTIFY fabExtendedChanged)
    // The rounded shape (a SurfaceShape) that painted content below clips itself to: a card's.
    Q_PROPERTY(QQuickItem *clipShape READ clipShape WRITE setClipShape NOTIFY clipShapeChanged)
    // A vertical list here shows the scroll bar; horizontal lists never get one.
    Q_PROPERTY(bool showsScrollBar READ showsScrollBar NOTIFY scrollBehaviorChanged)
    // The nested state scope (a StateScope) of an editor shown below: its watchers take it as
    // their scope (scope: page.Scope.stateScope). Null outside any editor.
    Q_PROPERTY(QObject *stateScope READ stateScope WRITE setStateScope NOTIFY stateScopeChanged)

public:
    enum SheetType { None, BottomSheet, SideSheet, Page };
    Q_ENUM(SheetType)
    enum ItemPosition { NoPosition, Start, Middle, End, StartAndEnd };
    Q_ENUM(ItemPosition)
    // BaseScroll shows the bar on desktop platforms (this one is), ShowBarScroll always,
    // HiddenBarScroll never.
    enum ScrollBehavior { BaseScroll, ShowBarScroll, HiddenBarScroll };
    Q_ENUM(ScrollBehavior)
    static bool desktopPlatform() { return true; }

    explicit Scope(QObject *parent = nullptr);
    ~Scope() override;
    static Scope *qmlAttachedProperties(QObject *object) { return new Scope(object); }
    // The scope of an item (made on first use).
    static Scope *of(QQuickItem *item);

    SheetType sheetType() const { return static_cast<SheetType>(resolve(SheetTypeKey, None).toInt()); }
    void setSheetType(SheetType t) { set(SheetTypeKey, t); }
    QJSValue nestedPop() const;
    void setNestedPop(const QJSValue &pop);
    double bottomInset() const { return resolve(BottomInsetKey, 0.0).toDouble(); }
    void setBottomInset(double v) { set(BottomInsetKey, v); }
    bool pageActive() const { return resolve(PageActiveKey, true).toBool(); }
    void setPageActive(bool v) { set(PageActiveKey, v); }
    QVariant profileId() const { return resolve(ProfileIdKey, QVariant()); }
    void setProfileId(const QVariant &v) { set(ProfileIdKey, v); }
    ItemPosition itemPosition() const { return static_cast<ItemPosition>(resolve(ItemPositionKey, NoPosition).toInt()); }
    void setItemPosition(ItemPosition p) { set(ItemPositionKey, p); }
    bool dragProxy() const { return resolve(DragProxyKey, false).toBool(); }
    void setDragProxy(bool v) { set(DragProxyKey, v); }
    bool compactFilledButtons() const { return resolve(CompactFilledKey, false).toBool(); }
    void setCompactFilledButtons(bool v) { set(CompactFilledKey, v); }
    bool compactIconButtons() const { return resolve(CompactIconKey, false).toBool(); }
    void setCompactIconButtons(bool v) { set(CompactIconKey, v); }
    bool fabExtended() const { return resolve(FabExtendedKey, true).toBool(); }
    void setFabExtended(bool v) { set(FabExtendedKey, v); }
    QQuickItem *clipShape() const { return qobject_cast<QQuickItem *>(resolve(ClipShapeKey, QVariant()).value<QObject *>()); }
    void setClipShape(QQuickItem *shape) { set(ClipShapeKey, QVariant::fromValue<QObject *>(shape)); }
    QObject *stateScope() const { return resolve(StateScopeKey, QVariant()).value<QObject *>(); }
    void setStateScope(QObject *scope) { set(StateScopeKey, QVariant::fromValue<QObject *>(scope)); }
    double sheetTopPadding() const { return sheetType() == BottomSheet ? 68.0 : 10.0; }
    double sheetHeight() const;
    ScrollBehavior scrollBehavior() const {
        return static_cast<ScrollBehavior>(resolve(ScrollBehaviorKey, BaseScroll).toInt());
    }
    void setScrollBehavior(ScrollBehavior b) { set(ScrollBehaviorKey, b); }
    double scrollBarTopPadding() const { return resolve(ScrollBarPaddingKey, 0.0).toDouble(); }
    void setScrollBarTopPadding(double v) { set(ScrollBarPaddingKey, v); }
    bool showsScrollBar() const {
        const ScrollBehavior b = scrollBehavior();
        return b == ShowBarScroll || (b == BaseScroll && desktopPlatform());
    }

Q_SIGNALS:
    // Any value this scope has read changed.
    void changed();
    void sheetTypeChanged();
    void nestedPopChanged();
    void bottomInsetChanged();
    void pageActiveChanged();
    void profileIdChanged();
    void itemPositionChanged();
    void dragProxyChanged();
    void sheetHeightChanged();
    void scrollBehaviorChanged();
    void scrollBarTopPaddingChanged();
    void compactFilledButtonsChanged();
    void compactIconButtonsChanged();
    void fabExtendedChanged();
    void clipShapeChanged();
    void stateScopeChanged();

private:
    enum Key {
        SheetTypeKey, NestedPopKey, BottomInsetKey, PageActiveKey, ProfileIdKey, ItemPositionKey, DragProxyKey,
        ScrollBehaviorKey, ScrollBarPaddingKey, CompactFilledKey, CompactIconKey, FabExtendedKey, ClipShapeKey, StateScopeKey,
        KeyCount
    };
    QVariant resolve(Key key, const QVariant &fallback) const;
    void set(Key key, const QVariant &value);
    // Registers this scope as a reader of key (once) and starts following its ancestry.
    void noteRead(Key key) const;
    void notify(Key key);
    void notifyAll();
    void watchAncestors();

    QPointer<QQuickItem> _item;
    std::array<std::optional<QVariant>, KeyCount> _own;
    mutable std::array<bool, KeyCount> _reads{};
    mutable bool _watching = false;
    QList<QMetaObject::Connection> _ancestorConnections;
    QMetaObject::Connection _windowConnection;
};
