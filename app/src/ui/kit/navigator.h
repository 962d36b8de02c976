#pragma once

// Navigation with results. Every push, sheet, extend page and dialog returns a RouteHandle whose
// finished(result) fires exactly once when the route closes; a dismissed route finishes with an
// undefined result. The visual work (stack, drawers, dialogs) is done by the QML host item
// (NavigatorHost), which registers itself; the route list and the back rules live here.

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariant>

#include <qcoro/qcorotask.h>

class RouteHandle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Routes come from the Navigator")
    Q_PROPERTY(bool done READ done NOTIFY finished)
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QQuickItem *item READ item NOTIFY itemChanged)
    // The route's outermost item (the page, or the popup's own item around its content), set by
    // the host: an item inside it belongs to this route.
    Q_PROPERTY(QQuickItem *root READ root WRITE setRoot NOTIFY itemChanged)

public:
    explicit RouteHandle(QString kind, QObject *parent = nullptr) : QObject(parent), _kind(std::move(kind)) {}
    bool done() const { return _done; }
    const QString &kind() const { return _kind; }
    QQuickItem *item() const { return _item; }
    void setItem(QQuickItem *item);
    QQuickItem *root() const { return _root ? _root.data() : _item.data(); }
    void setRoot(QQuickItem *root);
    // The route holds the item: it is the route's root or item, or lies inside one of them.
    bool holds(const QQuickItem *item) const;
    // Fires finished once; later calls do nothing.
    Q_INVOKABLE void finish(const QVariant &result = QVariant());
    const QVariant &result() const { return _result; }

Q_SIGNALS:
    void finished(const QVariant &result);
    void itemChanged();

private:
    QString _kind;
    QPointer<QQuickItem> _item;
    QPointer<QQuickItem> _root;
    bool _done = false;
    QVariant _result;
};

// The result of a route, also when it has already closed.
QCoro::Task<QVariant> routeResult(QPointer<RouteHandle> handle);

// Per-page back layers (search mode, nested sheet pages) and the page's pop veto, attached to a
// page item: BackDispatcher.canPop: false, BackDispatcher.push(fn) where fn returns true when it
// handled the back step.
class BackDispatcher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached to pages")
    QML_ATTACHED(BackDispatcher)
    Q_PROPERTY(bool canPop READ canPop WRITE setCanPop NOTIFY canPopChanged)

public:
    explicit BackDispatcher(QObject *parent = nullptr) : QObject(parent) {}
    static BackDispatcher *qmlAttachedProperties(QObject *object) { return new BackDispatcher(object); }

    bool canPop() const { return _canPop; }
    void setCanPop(bool canPop);
    Q_INVOKABLE void push(const QJSValue &layer);
    Q_INVOKABLE void remove(const QJSValue &layer);
    // Asks the layers from the newest; true when one handled the step.
    bool dispatch();
    int layerCount() const { return static_cast<int>(_layers.size()); }

Q_SIGNALS:
    void canPopChanged();
    // Back was refused by the veto.
    void popVetoed();

private:
    bool _canPop = true;
    QList<QJSValue> _layers;
};

class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QQuickItem *host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(int depth READ depth NOTIFY routesChanged)
    // The newest open route, or null.
    Q_PROPERTY(RouteHandle *topRoute READ top NOTIFY routesChanged)

public:
    // Not default-constructible, so QML takes the one instance through create().
    explicit Navigator(QObject *parent) : QObject(parent) {}
    static Navigator &instance();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    QQuickItem *host() const { return _host; }
    void setHost(QQuickItem *host);
    int depth() const { return static_cast<int>(_routes.size()); }

    // component: a Component or the name of one the host knows: "message" (MessageDialog), "input"
    // (InputDialog), "options" (OptionsDialog). A component declared in a file under
    // ComponentBehavior: Bound cannot be opened here (Qt 6.4 creates it in another context).
    // options: container (an Item: the page grows out of it with the container transform, and
    // shrinks back into it when it closes), duration (of that transform, 300 ms).
    Q_INVOKABLE RouteHandle *push(const QVariant &component, const QVariantMap &props = {},
                                  const QVariantMap &options = {});
    // A modal bottom sheet in the mobile view, a modal side sheet at the right edge otherwise; the
    // content learns the form from Scope.sheetType and fills the sheet. options (all optional):
    // maxWidth (the side sheet's; 360), isScrollControlled (the bottom sheet may take the whole
    // height; otherwise at most 9/16 of it), backgroundColor.
    Q_INVOKABLE RouteHandle *showSheet(const QVariant &component, const QVariantMap &props = {},
                                       const QVariantMap &options = {});
    // A pushed page in the mobile view or with forcePage, a modal side sheet otherwise. options
    // (all optional): maxWidth (360), blur (true: what lies behind the sheet is blurred), forcePage.
    Q_INVOKABLE RouteHandle *showExtend(const QVariant &component, const QVariantMap &props = {},
                                        const QVariantMap &options = {});
    Q_INVOKABLE RouteHandle *showDialog(const QVariant &component, const QVariantMap &props = {});
    // A popup anchored to an item (its rectangle shifted by offset), without a dimming barrier; a
    // tap outside closes it.
    Q_INVOKABLE RouteHandle *showPopup(const QVariant &component, QQuickItem *anchor, const QVariantMap &props = {},
                                       const QPointF &offset = {});

    // Closes the newest route with a result.
    Q_INVOKABLE void pop(const QVariant &result = QVariant());
    // Closes the route that holds the item (its innermost one), with a result; the newest route
    // when none holds it.
    Q_INVOKABLE void closeRouteOf(QQuickItem *from, const QVariant &result = QVariant());
    // Closes what a sheet's close button closes: through the sheet's nested pop (Scope.nestedPop,
    // which closes a sheet of several pages at once) when the item has one, else the route that
    // holds the item.
    Q_INVOKABLE void safeNestedPop(QQuickItem *from, const QVariant &result = QVariant());
    // Closes every route, newest first, as dismissed: back to the root view's first page.
    void popToFirst();
    // Closes a route: by the host when the user dismissed it, or by its content.
    Q_INVOKABLE void close(RouteHandle *handle, const QVariant &result = QVariant());
    // The back step: the newest overlay route's own back layers and veto, else it is dismissed;
    // with no overlay, the current page's back layers, then its pop veto, then the stack. False
    // when nothing could go back.
    Q_INVOKABLE bool back();

    // Lets the item's back layers, then its pop veto, take one back step: true when they did.
    Q_INVOKABLE bool backHandledBy(QQuickItem *item);

    RouteHandle *top() const { return _routes.isEmpty() ? nullptr : _routes.last().data(); }
    // Whether an open dialog lies over the item (the item is not in that dialog or in a route
    // opened after it). routesChanged tells when this may change.
    bool coversWithDialog(const QQuickItem *item) const;
    // The page the host shows now (its stack's current item).
    QQuickItem *currentPage() const;

Q_SIGNALS:
    void hostChanged();
    void routesChanged();

private:
    RouteHandle *open(const QString &kind, const QVariant &component, const QVariantMap &props,
                      const QVariantMap &options = {});

    QPointer<QQuickItem> _host;
    QList<QPointer<RouteHandle>> _routes;
};
