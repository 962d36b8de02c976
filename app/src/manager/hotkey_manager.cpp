/*
 * Sends the configured key bindings to the native hotkey library and maps the ids it reports back
 * to HotAction values. The enum index of an action serves as its id, so toHotKeySpec() and
 * handlePress() must agree on that numbering. start(Container &) subscribes to the presses first
 * and then to the bindings cell; a changed list goes through onHotKeyActions() into _chain, which
 * runs the update() calls one at a time. update() logs its failures instead of raising them.
 */
#include "manager/hotkey_manager.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/state_error.h"
#include "native_bridge/native_bridge.h"
#include "providers/state/settings.h"


std::optional<HotKeySpec> HotKeyActionExt::toHotKeySpec(const HotKeyAction &action) {
    if (!action.key || action.modifiers.isEmpty())
        return std::nullopt;
    HotKeySpec spec{.id = static_cast<quint32>(enumIndex(action.action)), .key = static_cast<quint32>(*action.key), .modifiers = {}};
    // Both modifier lists have the same values in the same order.
    for (const KeyboardModifier modifier : action.modifiers)
        spec.modifiers.append(static_cast<HotKeyModifier>(static_cast<quint32>(modifier)));
    return spec;
}

HotKeyManager::Native HotKeyManager::Native::library() {
    return {.events = [] { return hotKeyEvents(); },
            .setHotKeys = [](QList<HotKeySpec> specs) { return ::setHotKeys(std::move(specs)); },
            .x11 = !qEnvironmentVariableIsEmpty("DISPLAY")};
}

HotKeyManager::HotKeyManager(std::function<void(HotAction)> onAction, Native native)
    : _onAction(std::move(onAction)), _native(std::move(native)) {}

void HotKeyManager::start() {
    if (!_native.x11) {
        commonPrint().log(QStringLiteral("global hotkeys need an X server; none are registered"), LogLevel::warning);
        return;
    }
    auto unavailable = [](const std::exception_ptr &error) {
        commonPrint().log(QStringLiteral("hotkey events unavailable: ") + compactError(error), LogLevel::warning);
    };
    // Whether events() throws one of these two types at once or the stream reports an error later,
    // the same log line results; other exception types leave start().
    try {
        _subscription = _native.events().listen([this](const quint32 &id) { handlePress(id); }, unavailable);
    } catch (const StateError &) {
        unavailable(std::current_exception());
    } catch (const NativeException &) {
        unavailable(std::current_exception());
    }
}

void HotKeyManager::onHotKeyActions(const QList<HotKeyAction> &actions) {
    // _previous starts absent, so the first list goes on even when it is empty.
    if (_previous && *_previous == actions)
        return;
    _previous = actions;
    if (!_native.x11)
        return;
    detached(_chain.run([this, actions]() { return update(actions); }));
}

QCoro::Task<> HotKeyManager::update(QList<HotKeyAction> actions) {
    try {
        QList<HotKeySpec> specs;
        for (const HotKeyAction &action : actions) {
            if (std::optional<HotKeySpec> spec = HotKeyActionExt::toHotKeySpec(action))
                specs.append(*spec);
        }
        // The whole set goes over each time, not the difference, and an empty one is sent too.
        const QList<HotKeyFailure> failures = co_await _native.setHotKeys(specs);
        for (const HotKeyFailure &failure : failures) {
            // An id outside HotAction has no name, so its number is logged.
            const QString name = failure.id < static_cast<quint32>(enumCount<HotAction>())
                                     ? enumName(static_cast<HotAction>(failure.id))
                                     : QString::number(failure.id);
            commonPrint().log(QStringLiteral("hotkey %1 not registered: %2").arg(name, failure.message), LogLevel::warning);
        }
    } catch (...) {
        commonPrint().log(QStringLiteral("update hotkeys failed: ") + compactError(std::current_exception()), LogLevel::warning);
    }
}

QCoro::Task<> HotKeyManager::idle() {
    // An empty task at the end of the chain finishes after those queued before it; later ones are
    // not waited for.
    co_await _chain.run([]() -> QCoro::Task<> { co_return; });
}

void HotKeyManager::handlePress(qint64 id) {
    // Ids beyond tun are dropped before the cast, so _onAction gets no value above that entry.
    if (id < 0 || id > static_cast<qint64>(HotAction::tun))
        return;
    _onAction(static_cast<HotAction>(id));
}

void HotKeyManager::start(Container &container) {
    start();
    _cells.listen(container, hotKeyActionsProvider,
                  [this](const QList<HotKeyAction> *, const QList<HotKeyAction> &next) { onHotKeyActions(next); }, true);
}

// _previous is kept, so starting again with unchanged bindings sends nothing.
void HotKeyManager::stop() {
    _subscription.cancel();
    _cells.clear();
}
