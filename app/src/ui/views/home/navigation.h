#pragma once

// The destinations of the main views and what the home shell and the tools page read of them.
// Navigation is the one destination table: the navigation cells read it through the navigation
// port and filter it by view mode. Each destination's page is a QML component named by URL in one
// table; a destination whose page does not exist yet is shown nowhere.

#include "providers/bridge/cell_watcher.h"
#include "providers/state/derived_cells.h"
#include "providers/state/whmcs_session.h"

#include <QHash>
#include <QQmlEngine>
#include <QSizeF>
#include <QUrl>
#include <QVariant>

class Navigation : public NavigationPort {
public:
    // Label -> the page's component.
    using PageTable = QHash<PageLabel, QUrl>;

    explicit Navigation(PageTable pages = builtInPages());
    // The process-wide table with the built-in pages.
    static Navigation &instance();
    // Binds the process-wide table as the navigation port unless one is bound.
    static void ensureInstalled();
    // The bound table (tests bind their own), else the process-wide one.
    static Navigation &current();

    // The nine destinations, always in the same order; pure.
    QList<NavigationItem> getItems(bool openLogs, bool hasProxy) override;
    // Closes every page, sheet and dialog over the root view (Navigator::popToFirst).
    void popToFirstRoute() override;

    // The page's component; empty when the destination has no page yet.
    QUrl pageUrl(PageLabel label) const { return _pages.value(label); }
    const PageTable &pages() const { return _pages; }
    // The glyph name of the destination's icon.
    static QString iconOf(PageLabel label);
    static PageTable builtInPages();

private:
    PageTable _pages;
};

// The home shell's view of the navigation: the destinations of the current view mode, the shown
// one, and the settings the bar and the rail follow.
class NavigationWatcher : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    // The destinations of the view mode: {label, icon, text, url, keep}.
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    // Label -> position among items.
    Q_PROPERTY(QVariantMap positions READ positions NOTIFY itemsChanged)
    // Every destination with a page: {label, url, keep}; constant.
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    // The selected index of the bar and the rail: the last item with the shown label, else 0.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(QString pageLabel READ pageLabel NOTIFY pageLabelChanged)
    Q_PROPERTY(bool isMobile READ isMobile NOTIFY isMobileChanged)
    // The view has a width and a height.
    Q_PROPERTY(bool viewReady READ viewReady NOTIFY viewReadyChanged)
    Q_PROPERTY(bool showLabel READ showLabel NOTIFY showLabelChanged)
    Q_PROPERTY(bool isAnimateToPage READ isAnimateToPage NOTIFY isAnimateToPageChanged)
    Q_PROPERTY(QString toggleLabelText READ toggleLabelText NOTIFY itemsChanged)

public:
    explicit NavigationWatcher(QObject *parent = nullptr);

    QVariantList items() const { return _items; }
    QVariantMap positions() const { return _positions; }
    QVariantList pages() const;
    int currentIndex() const;
    QString pageLabel() const;
    bool isMobile() const;
    bool viewReady() const;
    bool showLabel() const;
    bool isAnimateToPage() const;
    QString toggleLabelText() const;

    // Shows the destination with this label name; an unknown name changes nothing.
    Q_INVOKABLE void setPageLabel(const QString &label);
    // Flips the label setting of the rail.
    Q_INVOKABLE void toggleShowLabel();
    // The window's close request: exits, or hides with minimise-on-exit.
    Q_INVOKABLE void handleClose();

Q_SIGNALS:
    void itemsChanged();
    void currentIndexChanged();
    void pageLabelChanged();
    void isMobileChanged();
    void viewReadyChanged();
    void showLabelChanged();
    void isAnimateToPageChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void rebuildItems();

    Container *_container = nullptr;
    QVariantList _items;
    QVariantMap _positions;
    WatchSlot<NavigationState> _state;
    WatchSlot<QSizeF> _viewSize;
    WatchSlot<AppSettingProps> _settings;
    WatchSlot<WhmcsSessionState> _session;
};

// The tools page's view: the "More" destinations, the version and the contact addresses.
class ToolsWatcher : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    // {label, icon, title, description, url}
    Q_PROPERTY(QVariantList moreItems READ moreItems NOTIFY moreItemsChanged)
    // The version's first two parts ("2.0.1" -> "2.0").
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString webSite READ webSite CONSTANT)
    Q_PROPERTY(QString email READ email CONSTANT)
    // The page's title and the "More" list's heading.
    Q_PROPERTY(QString title READ title NOTIFY moreItemsChanged)
    Q_PROPERTY(QString moreTitle READ moreTitle NOTIFY moreItemsChanged)

public:
    explicit ToolsWatcher(QObject *parent = nullptr);

    QVariantList moreItems() const { return _moreItems; }
    QString versionText() const;
    static QString shortVersion(const QString &version);
    // The web site and the support e-mail as addresses ("https://...", "mailto:...").
    static QString webSite();
    static QString email();
    QString title() const;
    QString moreTitle() const;

    // Turns developer mode on and tells the user.
    Q_INVOKABLE void enableDeveloperMode();
    // Asks, then opens a web or mail address.
    Q_INVOKABLE void openUrl(const QString &url);

Q_SIGNALS:
    void moreItemsChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void rebuild();

    Container *_container = nullptr;
    QVariantList _moreItems;
    WatchSlot<MoreToolsSelectorState> _more;
    WatchSlot<WhmcsSessionState> _session;
};

// Whether the billing session is signed in; false until the session exists.
bool billingSignedIn(Container &container);
