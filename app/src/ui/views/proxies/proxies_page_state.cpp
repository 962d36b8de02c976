/*
 * Mirrors the container's proxies state into fields for QML and sends the page's actions back to
 * the container. Each slot updates its field before it emits, so a handler reads the new value.
 * The setters do not touch these fields: they write through a notifier, and the change returns
 * through the slots. Offset queries read the container directly and leave the arithmetic to
 * proxies_geometry. Between unsubscribe() and the next subscribe() there is no container, and
 * calls that need one do nothing or return 0 or false.
 */
#include "ui/views/proxies/proxies_page_state.h"

#include "common/common_print.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/proxies_action.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/views/proxies/proxies_geometry.h"
#include "ui/kit/theme.h"

// Static, so one map serves all instances and its entries outlast any single page state.
QHash<QString, double> ProxiesPageState::pageListStoreMap;

namespace {

// Looks the value up by its name's position, which relies on enumNames and enumValues listing an
// enum in the same order. An unknown name gives nullopt rather than a default, so setStyle() can
// refuse it.
template <typename E>
std::optional<E> styleValueOf(const QString &name) {
    const qsizetype index = enumNames<E>().indexOf(name);
    if (index < 0)
        return std::nullopt;
    return enumValues<E>().at(index);
}

std::optional<Group> shownGroup(Container &container, const QString &name) {
    return GroupsExt::getGroup(container.read(proxiesListStateProvider).groups, name);
}

} // namespace

ProxiesPageState::ProxiesPageState(QObject *parent)
    : CellWatcher(parent),
      _styleSlot([this](const ProxiesStyleProps *, const ProxiesStyleProps &next) {
          // The old mode and the old card type must be taken before _style is overwritten;
          // afterwards there would be nothing left to compare with.
          const bool wasTab = tabMode();
          const bool cardChanged = next.cardType != _style.cardType;
          _style = next;
          Q_EMIT styleChanged();
          if (wasTab != tabMode())
              Q_EMIT tabModeChanged();
          // Of the style fields just the card type enters itemHeight(), so a new sort type, for
          // example, does not make the page measure again.
          if (cardChanged)
              Q_EMIT metricsChanged();
      }),
      _providersSlot([this](const QList<ExternalProvider> *, const QList<ExternalProvider> &next) {
          if (std::exchange(_hasProviders, !next.isEmpty()) != _hasProviders)
              Q_EMIT hasProvidersChanged();
      }),
      _loadingSlot([this](const bool *, const bool &next) {
          // exchange() hands back the old value, which is compared with the new one, so a repeated
          // value emits nothing.
          if (std::exchange(_loading, next) != next)
              Q_EMIT loadingChanged();
      }),
      _tabsSlot([this](const ProxiesTabControllerState *, const ProxiesTabControllerState &next) {
          // The names are stored and announced before the current name, so a handler of
          // currentGroupNameChanged already finds the new group in groupNames.
          const QStringList names(next.groupNames.begin(), next.groupNames.end());
          if (names != _groupNames) {
              _groupNames = names;
              Q_EMIT groupNamesChanged();
          }
          // No current group is shown to QML as an empty string.
          const QString current = next.currentGroupName.value_or(QString());
          if (current != _currentGroupName) {
              _currentGroupName = current;
              Q_EMIT currentGroupNameChanged();
          }
      }),
      _profileSlot([this](const std::optional<qint64> *, const std::optional<qint64> &next) {
          // Profile 5 gives the key "5"; having no profile gives the text "null", so the key is
          // never empty once the slot has reported.
          const QString key = next ? QString::number(*next) : QStringLiteral("null");
          if (std::exchange(_profileKey, key) != key)
              Q_EMIT profileKeyChanged();
      }),
      _unfoldSlot([this](const OrderedSet<QString> *, const OrderedSet<QString> &next) {
          if (next == _unfolded)
              return;
          _unfolded = next;
          Q_EMIT unfoldedChanged();
      }) {
    // Line heights enter both the card and the header height, so a typography change invalidates
    // them just as a new card type does.
    connect(&Theme::instance(), &Theme::typographyChanged, this, &ProxiesPageState::metricsChanged);
}

void ProxiesPageState::subscribe(Container &container) {
    // Set before the slots are watched, so that a handler reached through one of their signals can
    // already call the methods that need the container.
    _container = &container;
    _styleSlot.watch(container, proxiesStyleSettingProvider);
    _providersSlot.watch(container, providersProvider);
    _loadingSlot.watch(container, loadingProvider(LoadingTag::proxies));
    _tabsSlot.watch(container, proxiesTabControllerStateProvider);
    _profileSlot.watch(container, currentProfileIdProvider);
    _unfoldSlot.watch(container, unfoldSetProvider);
}

// Ends the watching before the container pointer is dropped. The mirrored fields are not cleared,
// so QML keeps reading the last values.
void ProxiesPageState::unsubscribe() {
    _styleSlot.reset();
    _providersSlot.reset();
    _loadingSlot.reset();
    _tabsSlot.reset();
    _profileSlot.reset();
    _unfoldSlot.reset();
    _container = nullptr;
}

QString ProxiesPageState::proxiesType() const { return enumName(_style.type); }
QString ProxiesPageState::sortType() const { return enumName(_style.sortType); }
QString ProxiesPageState::layout() const { return enumName(_style.layout); }
QString ProxiesPageState::iconStyle() const { return enumName(_style.iconStyle); }
QString ProxiesPageState::cardType() const { return enumName(_style.cardType); }

double ProxiesPageState::itemHeight() const {
    return proxies_geometry::itemHeight(_style.cardType, proxies_geometry::themeHeights());
}

double ProxiesPageState::listHeaderHeight() const {
    return proxies_geometry::listHeaderHeight(proxies_geometry::themeHeights());
}

// Changes one field of the style, given by name, and stores the whole style again. True means that
// the value was accepted, even if it equals the old one.
bool ProxiesPageState::setStyle(const QString &field, const QString &value) {
    if (!_container)
        return false;
    // Starts from the container's present style rather than from _style, so the other fields are
    // written back as they are stored now.
    ProxiesStyleProps next = _container->read(proxiesStyleSettingProvider);
    bool known = false;
    // The enum type follows from the field passed in, so a value is looked up among that field's
    // names alone: "min" fits cardType but is refused for a field whose enum lacks it.
    auto assign = [&](auto &target) {
        using E = std::remove_reference_t<decltype(target)>;
        if (const std::optional<E> parsed = styleValueOf<E>(value)) {
            target = *parsed;
            known = true;
        }
    };
    if (field == u"type")
        assign(next.type);
    else if (field == u"sortType")
        assign(next.sortType);
    else if (field == u"layout")
        assign(next.layout);
    else if (field == u"iconStyle")
        assign(next.iconStyle);
    else if (field == u"cardType")
        assign(next.cardType);
    // An unknown field and an unknown value both end here; the edited copy is dropped and nothing
    // is stored.
    if (!known) {
        commonPrint().log(QStringLiteral("proxies style: no value %1 for %2").arg(value, field), LogLevel::warning);
        return false;
    }
    _container->notifier(proxiesStyleSettingProvider).setValue(next);
    return true;
}

void ProxiesPageState::search(const QString &text) {
    if (_container)
        _container->notifier(queryProvider(QueryTag::proxies)).setValue(text);
}

void ProxiesPageState::setCurrentGroupName(const QString &name) {
    if (_container)
        _container->notifier(proxiesActionProvider).updateCurrentGroupName(name);
}

// Flips the group in a copy of the unfolded set and returns its new state. With {A, B} unfolded,
// toggling A stores {B} and returns false; toggling C stores {A, B, C} and returns true.
bool ProxiesPageState::toggleUnfold(const QString &name) {
    if (!_container)
        return false;
    OrderedSet<QString> next = _container->read(unfoldSetProvider);
    const bool unfold = !next.contains(name);
    if (unfold)
        next.insert(name);
    else
        next.remove(name);
    _container->notifier(proxiesActionProvider).updateCurrentUnfoldSet(next);
    return unfold;
}

// Tests the group's whole proxy list against the group's own test address; a name that is no
// longer there ends the task quietly. The container and the name are parameters, not captures,
// because the lambda object is gone before a suspended coroutine resumes.
QCoro::QmlTask ProxiesPageState::delayTestGroup(const QString &name) {
    auto run = [](Container *container, QString groupName) -> QCoro::Task<> {
        if (!container)
            co_return;
        const std::optional<Group> group = shownGroup(*container, groupName);
        if (!group)
            co_return;
        co_await container->notifier(proxiesActionProvider).delayTest(group->all, group->testUrl);
    };
    return toQmlTask(run(_container, name), QStringLiteral("delayTest"), this);
}

int ProxiesPageState::columns(double width) const { return proxies_geometry::columns(width, _style.layout); }

double ProxiesPageState::selectedOffset(int columns, const QString &groupName) const {
    if (!_container)
        return 0;
    const std::optional<Group> group = shownGroup(*_container, groupName);
    const QList<Proxy> proxies = group ? group->all : QList<Proxy>();
    const std::optional<QString> selected = _container->read(selectedProxyNameProvider(groupName));
    // Stays 0 when nothing is selected or the selected name is not in the group, so the result is
    // then that of the first row, -8.
    qsizetype index = 0;
    if (selected) {
        for (qsizetype i = 0; i < proxies.size(); ++i) {
            if (proxies.at(i).name == *selected) {
                index = i;
                break;
            }
        }
    }
    return proxies_geometry::selectedRowOffset(columns, index, itemHeight());
}

// The groups, the unfolded set and the card type all come from one state object instead of the
// mirrored fields, so the offsets fit together even if a slot has not reported yet.
double ProxiesPageState::groupOffset(int columns, const QString &groupName) const {
    if (!_container)
        return 0;
    const ProxiesListState &state = _container->read(proxiesListStateProvider);
    const proxies_geometry::TextHeights heights = proxies_geometry::themeHeights();
    return proxies_geometry::groupOffsets(state.groups, state.currentUnfoldSet, columns,
                                          proxies_geometry::itemHeight(state.proxyCardType, heights), heights)
        .offsetOf(groupName);
}

// QML gets a plain number, so -1 stands for a header that is already fully visible. At position 0
// with a viewport of 600, a header at 100 with height 70 gives -1 and the page stays where it is.
double ProxiesPageState::revealTarget(double position, double viewport, double top) const {
    return proxies_geometry::revealHeaderTarget(position, viewport, top, listHeaderHeight()).value_or(-1);
}
