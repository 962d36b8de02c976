/*
 * Feeds one proxy card from the provider cells: whether its proxy is selected or pinned in the
 * group, its delay, a running delay test and its description. Slots copy cell values into members
 * and signal only real changes; refreshFromGroup then derives the two flags from the shown and
 * stored names. subscribe must have supplied a container before select or testDelay can do
 * anything, and unsubscribe takes it away again.
 */
#include "ui/proxy_card_state.h"

#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/proxies_action.h"
#include "providers/state/proxies_state.h"
#include "providers/state/global_state.h"

namespace {

// Pairs the two lists by position, so enumNames and enumValues must keep the same order. An
// unknown name gives no type, which refreshFromGroup treats as not pinnable and select refuses.
std::optional<GroupType> groupTypeOf(const QString &name) {
    const qsizetype index = enumNames<GroupType>().indexOf(name);
    if (index < 0)
        return std::nullopt;
    return enumValues<GroupType>().at(index);
}

} // namespace

ProxyCardState::ProxyCardState(QObject *parent)
    : CellWatcher(parent),
      _selectedSlot([this](const std::optional<QString> *, const std::optional<QString> &next) {
          // exchange stores the new value before the comparison, so a handler of the signal
          // already reads the new one.
          if (std::exchange(_shown, next) != next)
              Q_EMIT shownNameChanged();
          refreshFromGroup();
      }),
      _pinnedSlot([this](const std::optional<QString> *, const std::optional<QString> &next) {
          _stored = next;
          refreshFromGroup();
      }),
      _delaySlot([this](const std::optional<qint64> *, const std::optional<qint64> &next) {
          if (std::exchange(_delay, next) != next)
              Q_EMIT delayChanged();
      }),
      _pendingSlot([this](const bool *, const bool &next) {
          if (std::exchange(_pending, next) != next)
              Q_EMIT pendingChanged();
      }),
      _descSlot([this](const QString *, const QString &next) {
          if (std::exchange(_desc, next) != next)
              Q_EMIT descChanged();
      }) {}

// An empty URL becomes an absent one, so watching the delay and running the test use the same form
// of key.
std::optional<QString> ProxyCardState::testUrlKey() const {
    if (_testUrl.isEmpty())
        return std::nullopt;
    return _testUrl;
}

void ProxyCardState::refreshFromGroup() {
    const bool selected = _shown && *_shown == _proxy.name;
    const std::optional<GroupType> type = groupTypeOf(_groupType);
    // Selected and pinned are independent: in a computed group showing "A" with "B" stored, card
    // "A" is selected and card "B" is pinned.
    const bool pinned = type && GroupTypeExtension::isComputedSelected(*type) && _stored && *_stored == _proxy.name;
    if (std::exchange(_selected, selected) != selected)
        Q_EMIT selectedChanged();
    if (std::exchange(_pinned, pinned) != pinned)
        Q_EMIT pinnedChanged();
}

void ProxyCardState::watchSlots(Container &container, int slots) {
    if (slots & groupSlots) {
        _selectedSlot.watch(container, selectedProxyNameProvider(_groupName));
        const std::optional<GroupType> type = groupTypeOf(_groupType);
        if (type && GroupTypeExtension::isComputedSelected(*type))
            _pinnedSlot.watch(container, proxyNameProvider(_groupName));
        else {
            _pinnedSlot.reset();
            // Cleared along with the watch, so that a later computed group does not start from
            // this name.
            _stored.reset();
        }
    }
    if (slots & delaySlots) {
        // Both cells take the same key, so the delay and the pending mark belong to the same proxy
        // and URL.
        const DelayCellKey key{_proxy.name, testUrlKey()};
        _delaySlot.watch(container, delayProvider(key));
        _pendingSlot.watch(container, delayTestPendingProvider(key));
    }
    if (slots & descSlot) {
        if (_withDesc)
            _descSlot.watch(container, proxyDescProvider(_proxy));
        else
            _descSlot.reset();
    }
    // The flags also depend on the proxy's name and the group type, which can change without a
    // group slot reporting anything.
    refreshFromGroup();
}

void ProxyCardState::subscribe(Container &container) {
    _container = &container;
    watchSlots(container, groupSlots | delaySlots | descSlot);
}

void ProxyCardState::unsubscribe() {
    _selectedSlot.reset();
    _pinnedSlot.reset();
    _delaySlot.reset();
    _pendingSlot.reset();
    _descSlot.reset();
    _container = nullptr;
}

// True means the choice was handed to the action. Any type that is neither Selector nor computed,
// or an unknown one, shows a warning and gives false.
bool ProxyCardState::select() {
    if (!_container)
        return false;
    const std::optional<GroupType> type = groupTypeOf(_groupType);
    ProxiesAction &action = _container->notifier(proxiesActionProvider);
    if (type == GroupType::Selector) {
        action.changeProxyDebounce(_groupName, _proxy.name);
        return true;
    }
    if (type && GroupTypeExtension::isComputedSelected(*type)) {
        const std::optional<QString> stored = _container->read(proxyNameProvider(_groupName));
        // Tapping the pinned proxy again lets the group pick by itself.
        action.changeProxyDebounce(_groupName, stored == _proxy.name ? QString() : _proxy.name);
        return true;
    }
    globalState().dialogs().showNotifier(AppLocalizations::instance().notSelectedTip(), MessageLevel::warning);
    return false;
}

QCoro::QmlTask ProxyCardState::testDelay() {
    // Everything comes in as a by-value parameter, which the coroutine frame keeps. Captures would
    // live in the local lambda and dangle once testDelay returns while the task is suspended. A
    // null container ends the task with nothing tested.
    auto run = [](Container *container, Proxy proxy, std::optional<QString> testUrl) -> QCoro::Task<> {
        if (container)
            co_await container->notifier(proxiesActionProvider).proxyDelayTest(std::move(proxy), std::move(testUrl));
    };
    return toQmlTask(run(_container, _proxy, testUrlKey()), QStringLiteral("proxyDelayTest"), this);
}
