/*
 * Turns watched cells into the properties of one proxy card and carries out its taps and delay
 * tests. The slot callbacks store the incoming value and signal only a real change; selected and
 * pinned have no cell of their own and are derived in refreshFromGroup. subscribe watches every
 * slot, while an input setter goes through watchSlots for just the slots it feeds. The proxy_card
 * functions hold the tap and test logic, so the list models can use it without a watcher.
 */
#include "ui/views/proxies/proxy_card_state.h"

#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/proxies_action.h"
#include "providers/state/proxies_state.h"
#include "providers/state/global_state.h"

namespace {

// Relies on enumNames and enumValues listing the enumerators in the same order. A name that isn't
// found gives no type, and select then treats the group as one that takes no pick.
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
          // exchange stores the new value before the comparison, so whoever handles the signal
          // already reads the new name.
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

std::optional<QString> ProxyCardState::testUrlKey() const {
    // An empty URL becomes an absent one in the cell key; proxy_card::testDelay converts it the
    // same way.
    if (_testUrl.isEmpty())
        return std::nullopt;
    return _testUrl;
}

void ProxyCardState::refreshFromGroup() {
    const bool selected = _shown && *_shown == _proxy.name;
    const std::optional<GroupType> type = groupTypeOf(_groupType);
    // A stored pick counts as pinned only for group types whose member is computed; in a Selector
    // group the same name shows through selected alone.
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
            // With the slot reset nothing updates _stored any more, so it is cleared by hand.
            _pinnedSlot.reset();
            _stored.reset();
        }
    }
    if (slots & delaySlots) {
        // Both cells share one key, so the delay and the pending mark belong to the same proxy and
        // URL.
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
    // Needed even when no group slot was rewatched: a new proxy name touches only the delay and
    // description slots, yet selected and pinned compare against that name.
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

bool proxy_card::select(Container &container, const QString &groupName, const QString &groupType,
                        const QString &proxyName) {
    const std::optional<GroupType> type = groupTypeOf(groupType);
    ProxiesAction &action = container.notifier(proxiesActionProvider);
    if (type == GroupType::Selector) {
        action.changeProxyDebounce(groupName, proxyName);
        return true;
    }
    // Here an empty name passed on means no pick. With A stored, tapping A sends "" and tapping B
    // sends "B".
    if (type && GroupTypeExtension::isComputedSelected(*type)) {
        const std::optional<QString> stored = container.read(proxyNameProvider(groupName));
        // Tapping the pinned proxy again lets the group pick by itself.
        action.changeProxyDebounce(groupName, stored == proxyName ? QString() : proxyName);
        return true;
    }
    globalState().dialogs().showNotifier(AppLocalizations::instance().notSelectedTip(), MessageLevel::warning);
    return false;
}

QCoro::QmlTask proxy_card::testDelay(Container *container, const Proxy &proxy, const QString &testUrl, QObject *context) {
    // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns
    // the proxy and URL and the caller's references may end while the test is still running.
    auto run = [](Container *container, Proxy proxy, std::optional<QString> testUrl) -> QCoro::Task<> {
        if (!container)
            co_return;
        QCoro::Task<> test = container->notifier(proxiesActionProvider).proxyDelayTest(std::move(proxy), std::move(testUrl));
        co_await test;
    };
    std::optional<QString> key = testUrl.isEmpty() ? std::nullopt : std::optional<QString>(testUrl);
    return toQmlTask(run(container, proxy, std::move(key)), QStringLiteral("proxyDelayTest"), context);
}

bool ProxyCardState::select() {
    return _container && proxy_card::select(*_container, _groupName, _groupType, _proxy.name);
}

QCoro::QmlTask ProxyCardState::testDelay() { return proxy_card::testDelay(_container, _proxy, _testUrl, this); }
