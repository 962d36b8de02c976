#pragma once

// Values inherited down the item tree: the sheet form a content is shown in, the bottom inset,
// whether the page is active, the profile being edited, the scroll behaviour of the lists below. An item that sets one (Scope.sheetType:
// Scope.BottomSheet) provides it to every item below; a reader gets the value of the nearest
// ancestor that set it, found through parentItem(), and is notified when it changes. Outside any
// scope the defaults apply.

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
    Q_PROPERTY(SheetType sheetType READ sheetType WRITE setSheetType NOTIFY changed)
    Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY changed)
    Q_PROPERTY(bool pageActive READ pageActive WRITE setPageActive NOTIFY changed)
    Q_PROPERTY(QVariant profileId READ profileId WRITE setProfileId NOTIFY changed)
    // A row's place in a group of rows drawn as one card; NoPosition outside any group.
    Q_PROPERTY(ItemPosition itemPosition READ itemPosition WRITE setItemPosition NOTIFY changed)
    // Set on the copy of a row that is being dragged in a reorderable list.
    Q_PROPERTY(bool dragProxy READ dragProxy WRITE setDragProxy NOTIFY changed)
    // 68 under a bottom sheet, otherwise 10.
    Q_PROPERTY(double sheetTopPadding READ sheetTopPadding NOTIFY changed)
    // Whether vertical lists below get the application's scroll bar, and its inset from the top.
    Q_PROPERTY(ScrollBehavior scrollBehavior READ scrollBehavior WRITE setScrollBehavior NOTIFY changed)
    Q_PROPERTY(double scrollBarTopPadding READ scrollBarTopPadding WRITE setScrollBarTopPadding NOTIFY changed)
    // Compact button themes: filled buttons, and icon buttons, below shrink to their content.
    Q_PROPERTY(bool compactFilledButtons READ compactFilledButtons WRITE setCompactFilledButtons NOTIFY changed)
    Q_PROPERTY(bool compactIconButtons READ compactIconButtons WRITE setCompactIconButtons NOTIFY changed)
    // Whether the page's floating action button shows its label (it folds while scrolling down).
    Q_PROPERTY(bool fabExtended READ fabExtended WRITE setFabExtended NOTIFY changed)
    // A vertical list here shows the scroll bar; horizontal lists never get one.
    Q_PROPERTY(bool showsScrollBar READ showsScrollBar NOTIFY changed)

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
    static Scope *qmlAttachedProperties(QObject *object) { return new Scope(object); }
    // The scope of an item (made on first use).
    static Scope *of(QQuickItem *item);

    SheetType sheetType() const { return static_cast<SheetType>(resolve(SheetTypeKey, None).toInt()); }
    void setSheetType(SheetType t) { set(SheetTypeKey, t); }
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
    double sheetTopPadding() const { return sheetType() == BottomSheet ? 68.0 : 10.0; }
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
    void changed();

private:
    enum Key {
        SheetTypeKey, BottomInsetKey, PageActiveKey, ProfileIdKey, ItemPositionKey, DragProxyKey,
        ScrollBehaviorKey, ScrollBarPaddingKey, CompactFilledKey, CompactIconKey, FabExtendedKey, KeyCount
    };
    QVariant resolve(Key key, const QVariant &fallback) const;
    void set(Key key, const QVariant &value);
    void watchAncestors();

    QPointer<QQuickItem> _item;
    std::array<std::optional<QVariant>, KeyCount> _own;
    QList<QMetaObject::Connection> _ancestorConnections;
};
