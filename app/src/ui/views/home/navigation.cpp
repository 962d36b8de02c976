/*
 * Decides which destinations are offered in which mode and presents them to QML. Navigation joins
 * a table of pages with a fixed list of destinations, and is reached through the navigation port
 * of the global state. NavigationWatcher and ToolsWatcher watch cells of a container, turn the
 * navigation items into variant maps and signal what changed. Their subscribe installs the
 * built-in table before the first watch, and unsubscribe drops the cells and the container. The
 * commands that change state go through the container's notifiers and do nothing while there is no
 * container.
 */
#include "ui/views/home/navigation.h"

#include "common/async.h"
#include "l10n/page_label_l10n.h"
#include "profile_and_network/request.h"
#include "l10n/app_localizations.h"
#include "providers/actions/system_action.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/navigator.h"

#include <typeinfo>

namespace {

using NavMode = NavigationItemMode;

// The qrc scheme reads the page from the resources built into the program, so file must match a
// resource name exactly.
QUrl viewUrl(const char *file) {
    return QUrl(QStringLiteral("qrc:/Ostrel/Views/") + QLatin1String(file));
}

} // namespace

Navigation::Navigation(PageTable pages) : _pages(std::move(pages)) {}

// Made on first use and kept until the program ends, so the pointer that ensureInstalled hands out
// stays valid.
Navigation &Navigation::instance() {
    static Navigation navigation;
    return navigation;
}

Navigation &Navigation::current() {
    // The cast gives null for a port that is not a Navigation, the unbound base included; the
    // built-in table answers then.
    if (auto *bound = dynamic_cast<Navigation *>(&globalState().navigationPort()))
        return *bound;
    return instance();
}

void Navigation::ensureInstalled() {
    // The unbound port is the empty base; anything bound is a table of its own.
    const NavigationPort &port = globalState().navigationPort();
    // typeid on a reference to a polymorphic object gives its dynamic type, so just a plain
    // NavigationPort counts as unbound. A port bound earlier is left alone, and a second call
    // changes nothing.
    if (typeid(port) == typeid(NavigationPort))
        globalState().setNavigationPort(&instance());
}

// The one place where a destination meets its page. A destination missing here has no page yet.
Navigation::PageTable Navigation::builtInPages() {
    return {
        {PageLabel::dashboard, viewUrl("DashboardView.qml")},
        {PageLabel::proxies, viewUrl("ProxiesView.qml")},
        {PageLabel::login, viewUrl("WhmcsLoginView.qml")},
        {PageLabel::profiles, viewUrl("ProfilesView.qml")},
        {PageLabel::requests, viewUrl("RequestsView.qml")},
        {PageLabel::connections, viewUrl("ConnectionsView.qml")},
        {PageLabel::resources, viewUrl("ResourcesPage.qml")},
        {PageLabel::logs, viewUrl("LogsView.qml")},
        {PageLabel::tools, viewUrl("ToolsView.qml")},
    };
}

QString Navigation::iconOf(PageLabel label) {
    // There is no default case, so a compiler can warn when a label is added to the enum but not
    // here. The empty name below answers for a value that no case covers.
    switch (label) {
    case PageLabel::dashboard:
        return QStringLiteral("space_dashboard");
    case PageLabel::proxies:
        return QStringLiteral("article");
    case PageLabel::profiles:
        return QStringLiteral("folder");
    case PageLabel::login:
        return QStringLiteral("login");
    case PageLabel::requests:
        return QStringLiteral("view_timeline");
    case PageLabel::connections:
        return QStringLiteral("ballot");
    case PageLabel::resources:
        return QStringLiteral("storage");
    case PageLabel::logs:
        return QStringLiteral("adb");
    case PageLabel::tools:
        return QStringLiteral("construction");
    }
    return {};
}

void Navigation::popToFirstRoute() { Navigator::instance().popToFirst(); }

QList<NavigationItem> Navigation::getItems(bool openLogs, bool hasProxy) {
    // The list has the same length and order whatever the flags are: proxies without hasProxy and
    // logs without openLogs get an empty mode list instead of being left out.
    const QList<NavigationItem> table{
        {PageLabel::dashboard, false, {NavMode::mobile, NavMode::desktop}},
        {PageLabel::proxies, true, hasProxy ? QList<NavMode>{NavMode::mobile, NavMode::desktop} : QList<NavMode>{}},
        {PageLabel::profiles, true, {NavMode::mobile, NavMode::desktop}},
        {PageLabel::login, true, {NavMode::mobile, NavMode::desktop, NavMode::more}},
        {PageLabel::requests, true, {NavMode::desktop, NavMode::more}},
        {PageLabel::connections, true, {NavMode::desktop, NavMode::more}},
        {PageLabel::resources, true, {NavMode::more}},
        {PageLabel::logs, true, openLogs ? QList<NavMode>{NavMode::desktop, NavMode::more} : QList<NavMode>{}},
        {PageLabel::tools, true, {NavMode::desktop}},
    };
    QList<NavigationItem> items;
    // Taken by value, because the table is const and the modes of the copy may be cleared.
    for (NavigationItem item : table) {
        // A destination without a page stays in the table but is shown nowhere.
        if (pageUrl(item.label).isEmpty())
            item.modes.clear();
        items.append(item);
    }
    return items;
}

bool billingSignedIn(Container &container) {
    // exists is asked first, so the session is read only when it is already there; without one the
    // answer is signed out.
    return container.exists(whmcsSessionProvider) && container.read(whmcsSessionProvider).status == WhmcsStatus::loggedIn;
}

namespace {
// Only a step into or out of loggedIn counts, not one between two other states. The first value
// has no previous one and gives false; the rebuilds ask billingSignedIn themselves.
bool signedInChanged(const WhmcsSessionState *previous, const WhmcsSessionState &next) {
    return previous && (previous->status == WhmcsStatus::loggedIn) != (next.status == WhmcsStatus::loggedIn);
}
} // namespace

// ---- NavigationWatcher ----

NavigationWatcher::NavigationWatcher(QObject *parent)
    : CellWatcher(parent),
      _state([this](const NavigationState *previous, const NavigationState &next) {
          // No previous value means this is the first one, and everything is reported. After that
          // each property has its own test, so QML evaluates again only what differs.
          if (!previous || previous->navigationItems != next.navigationItems || previous->locale != next.locale)
              rebuildItems();
          if (!previous || previous->currentIndex != next.currentIndex)
              Q_EMIT currentIndexChanged();
          if (!previous || previous->pageLabel != next.pageLabel)
              Q_EMIT pageLabelChanged();
          // Both sides are reduced to mobile or not, so a change between two other view modes
          // emits nothing.
          if (!previous || (previous->viewMode == ViewMode::mobile) != (next.viewMode == ViewMode::mobile))
              Q_EMIT isMobileChanged();
      }),
      _viewSize([this](const QSizeF *, const QSizeF &) { Q_EMIT viewReadyChanged(); }),
      _settings([this](const AppSettingProps *previous, const AppSettingProps &next) {
          if (!previous || previous->showLabel != next.showLabel)
              Q_EMIT showLabelChanged();
          if (!previous || previous->isAnimateToPage != next.isAnimateToPage)
              Q_EMIT isAnimateToPageChanged();
      }),
      _session([this](const WhmcsSessionState *previous, const WhmcsSessionState &next) {
          // The billing destination reads "Account" while signed in.
          if (signedInChanged(previous, next))
              rebuildItems();
      }) {
    // The items hold texts that are already translated, so a new language needs the list built
    // again, not just a signal.
    connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, &NavigationWatcher::rebuildItems);
}

void NavigationWatcher::subscribe(Container &container) {
    Navigation::ensureInstalled();
    // Set before the watches begin, because rebuildItems reads the session through it and would
    // take the user for signed out while it is null.
    _container = &container;
    // The view size last: a frame it lets in finds the destinations and the view mode there.
    _settings.watch(container, appSettingProvider);
    // Watched before the navigation state, whose callback builds the items and asks for the
    // session.
    _session.watch(container, whmcsSessionProvider);
    _state.watch(container, navigationStateProvider);
    _viewSize.watch(container, viewSizeProvider);
}

void NavigationWatcher::unsubscribe() {
    _state.reset();
    _viewSize.reset();
    _settings.reset();
    _session.reset();
    _container = nullptr;
    // Comes last, so the lists are not built with a session read through the old container.
    rebuildItems();
}

// Builds the list and the positions by name side by side in locals and stores both before the
// signal, so a handler of itemsChanged finds them in agreement.
void NavigationWatcher::rebuildItems() {
    QVariantList items;
    QVariantMap positions;
    if (const NavigationState *state = _state.current()) {
        const bool signedIn = _container && billingSignedIn(*_container);
        const Navigation &navigation = Navigation::current();
        for (const NavigationItem &item : state->navigationItems) {
            const QString name = enumName(item.label);
            // The size before the append is the index the entry is about to get: 2 for the third.
            // The test keeps the first position if a name comes twice, where insert alone would
            // keep the last.
            if (!positions.contains(name))
                positions.insert(name, int(items.size()));
            items.append(QVariantMap{{QStringLiteral("label"), name},
                                     {QStringLiteral("icon"), Navigation::iconOf(item.label)},
                                     {QStringLiteral("text"), PageLabelL10n::navigationLabel(item.label, signedIn)},
                                     {QStringLiteral("url"), navigation.pageUrl(item.label)},
                                     {QStringLiteral("keep"), item.keep}});
        }
    }
    _items = items;
    _positions = positions;
    Q_EMIT itemsChanged();
}

QVariantList NavigationWatcher::pages() const {
    QVariantList pages;
    const Navigation &navigation = Navigation::current();
    // Both flags are on and the modes are not looked at, so proxies and logs are listed even while
    // the navigation hides them. Only a destination without a page is left out.
    for (const NavigationItem &item : Navigation::current().getItems(true, true)) {
        const QUrl url = navigation.pageUrl(item.label);
        if (url.isEmpty())
            continue;
        pages.append(QVariantMap{{QStringLiteral("label"), enumName(item.label)},
                                 {QStringLiteral("url"), url},
                                 {QStringLiteral("keep"), item.keep}});
    }
    return pages;
}

int NavigationWatcher::currentIndex() const {
    const NavigationState *state = _state.current();
    return state ? state->currentIndex : 0;
}

QString NavigationWatcher::pageLabel() const {
    const NavigationState *state = _state.current();
    return state ? enumName(state->pageLabel) : QString();
}

bool NavigationWatcher::isMobile() const {
    const NavigationState *state = _state.current();
    // Mobile is assumed until a state arrives, as index 0 and an empty label are above.
    return !state || state->viewMode == ViewMode::mobile;
}

bool NavigationWatcher::viewReady() const {
    const QSizeF *size = _viewSize.current();
    // A size with one side still 0, such as 0 by 600, is not ready either.
    return size && size->width() > 0 && size->height() > 0;
}

bool NavigationWatcher::showLabel() const {
    const AppSettingProps *settings = _settings.current();
    return settings && settings->showLabel;
}

bool NavigationWatcher::isAnimateToPage() const {
    const AppSettingProps *settings = _settings.current();
    return settings && settings->isAnimateToPage;
}

QString NavigationWatcher::toggleLabelText() const { return AppLocalizations::instance().toggleLabel(); }

void NavigationWatcher::setPageLabel(const QString &label) {
    // The name comes from QML as text; one that matches no label gives none, and the current page
    // stays.
    const std::optional<PageLabel> parsed = enumTryFromName<PageLabel>(label);
    if (!_container || !parsed)
        return;
    _container->notifier(currentPageLabelProvider).setValue(*parsed);
}

void NavigationWatcher::toggleShowLabel() {
    if (!_container)
        return;
    // The new value is worked out from the settings that update passes in, not from the watched
    // cell, and the change is made on a copy.
    _container->notifier(appSettingProvider).update([](const AppSettingProps &current) {
        return current.copyWith([](AppSettingProps &s) { s.showLabel = !s.showLabel; });
    });
}

void NavigationWatcher::handleClose() {
    if (!_container)
        return;
    // This method returns nothing and cannot await the task, so it passes it to detached together
    // with a name.
    detached(_container->notifier(systemActionProvider).handleClose(), QStringLiteral("handleClose"));
}

// ---- ToolsWatcher ----

ToolsWatcher::ToolsWatcher(QObject *parent)
    : CellWatcher(parent), _more([this](const MoreToolsSelectorState *, const MoreToolsSelectorState &) { rebuild(); }),
      _session([this](const WhmcsSessionState *previous, const WhmcsSessionState &next) {
          // Besides the tools themselves, signing in or out matters here because the titles are
          // chosen by it.
          if (signedInChanged(previous, next))
              rebuild();
      }) {
    connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, &ToolsWatcher::rebuild);
}

void ToolsWatcher::subscribe(Container &container) {
    Navigation::ensureInstalled();
    _container = &container;
    _session.watch(container, whmcsSessionProvider);
    _more.watch(container, moreToolsSelectorStateProvider);
}

void ToolsWatcher::unsubscribe() {
    _more.reset();
    _session.reset();
    _container = nullptr;
    // Runs after the container is dropped, so the session is not asked for again.
    rebuild();
}

void ToolsWatcher::rebuild() {
    QVariantList items;
    if (const MoreToolsSelectorState *state = _more.current()) {
        const bool signedIn = _container && billingSignedIn(*_container);
        for (const NavigationItem &item : state->navigationItems) {
            // A label may have no description; it becomes an empty string, so that each map holds
            // the same keys with a string in this one.
            const std::optional<QString> description = PageLabelL10n::description(item.label);
            items.append(QVariantMap{{QStringLiteral("label"), enumName(item.label)},
                                     {QStringLiteral("icon"), Navigation::iconOf(item.label)},
                                     {QStringLiteral("title"), PageLabelL10n::navigationLabel(item.label, signedIn)},
                                     {QStringLiteral("description"), description.value_or(QString())},
                                     {QStringLiteral("url"), Navigation::current().pageUrl(item.label)}});
        }
    }
    _moreItems = items;
    Q_EMIT moreItemsChanged();
}

QString ToolsWatcher::shortVersion(const QString &version) {
    // Keeps the first two parts: "1.4.2" becomes "1.4", while "7" stays "7" because mid accepts a
    // list that is shorter.
    return version.split(QLatin1Char('.')).mid(0, 2).join(QLatin1Char('.'));
}

QString ToolsWatcher::versionText() const {
    // The package information is set by start-up; before it (tests), the build's own version.
    QString version;
    // A failure to get the information is caught here rather than passed on, so QML gets a version
    // text in either case, cut to the same short form below.
    try {
        version = globalState().packageInfo().version;
    } catch (const std::exception &) {
        version = packageVersion();
    }
    return shortVersion(version);
}

QString ToolsWatcher::title() const { return AppLocalizations::instance().tools(); }
QString ToolsWatcher::moreTitle() const { return AppLocalizations::instance().more(); }

// QStringLiteral takes only a string literal, so both macros must be defined as quoted text when
// this is compiled.
QString ToolsWatcher::webSite() { return QStringLiteral(OSTREL_WEBSITE_URL); }
QString ToolsWatcher::email() { return QStringLiteral(OSTREL_SUPPORT_EMAIL); }

void ToolsWatcher::enableDeveloperMode() {
    if (!_container)
        return;
    // Sets the flag instead of flipping it, so a repeated call leaves developer mode on and just
    // shows the message again.
    _container->notifier(appSettingProvider).update([](const AppSettingProps &current) {
        return current.copyWith([](AppSettingProps &s) { s.developerMode = true; });
    });
    globalState().dialogs().showNotifier(AppLocalizations::instance().developerModeEnableTip(), MessageLevel::success);
}

void ToolsWatcher::openUrl(const QString &url) {
    // Needs no container, unlike the commands above, and so works before subscribe and after
    // unsubscribe too.
    detached(DialogService::instance().openUrl(url), QStringLiteral("openUrl"));
}
