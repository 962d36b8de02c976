/*
 * Filters the container's external providers to one type, serves them as list rows and runs
 * updates and side-loads on them. A new provider list goes through refresh(), which replaces _rows
 * and signals either changed data or a reset; a change of the updating keys just marks the rows
 * concerned. Subscriptions exist once attach() has run, which componentComplete() does when a
 * container is found. The operations by name copy the provider out of _rows first, so their
 * coroutines do not depend on the rows staying as they were. The proxies action reports a failure
 * as a non-empty message.
 */
#include "ui/views/proxies/providers_model.h"

#include "l10n/date_time_l10n.h"
#include "common/errors.h"
#include "profile_and_network/picker.h"
#include "l10n/app_localizations.h"
#include "l10n/user_facing_error.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/global_state.h"
#include "providers/state/proxies_action.h"
#include "providers/state/runtime.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/scope.h"
#include "models/profile.h"

#include <QStringDecoder>

namespace {

// Provider content larger than this is refused before it reaches the core.
constexpr qsizetype maxSideLoadBytes = 32 * 1024 * 1024;

} // namespace

ProvidersModel::ProvidersModel(QObject *parent) : QAbstractListModel(parent) {}

// QML calls this after the object's initial properties are set, so attach() fills the rows for the
// final providerType. Without a container the model stays empty.
void ProvidersModel::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void ProvidersModel::attach(Container &container) {
    _container = &container;
    _providers = container.listen(
        providersProvider, [this](const QList<ExternalProvider> *, const QList<ExternalProvider> &) { refresh(); });
    // Compares the old and the new key set row by row, so a row is signalled just when its own
    // mark flips. With keys {a} becoming {a, b}, the row of b is signalled and the row of a is
    // not. _updating is replaced before the loop because views may call data() while dataChanged
    // is being emitted.
    _keys = container.listen(updatingKeysProvider, [this](const OrderedSet<QString> *, const OrderedSet<QString> &next) {
        const OrderedSet<QString> before = std::exchange(_updating, next);
        for (qsizetype i = 0; i < _rows.size(); ++i) {
            const QString key = ExternalProviderExt::updatingKey(_rows.at(i));
            if (before.contains(key) != next.contains(key))
                Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)), {UpdatingRole});
        }
    });
    // The listener above covers later changes; the keys already present are read here, before
    // refresh() makes the first rows visible.
    _updating = _keys.read();
    refresh();
}

void ProvidersModel::setProviderType(const QString &type) {
    if (type == _providerType)
        return;
    _providerType = type;
    Q_EMIT providerTypeChanged();
    refresh();
}

// Rebuilds the rows from the subscribed list and picks the mildest signal that fits: none, changed
// data or a full reset.
void ProvidersModel::refresh() {
    QList<ExternalProvider> next;
    // setProviderType() can get here before attach(), when there is no subscription to read; next
    // then stays empty.
    if (_providers.active())
        for (const ExternalProvider &provider : _providers.read())
            if (provider.type == _providerType)
                next.append(provider);
    if (next == _rows)
        return;
    // Same names in the same order means the rows stand for the same providers, so views can keep
    // their delegates and scroll position. A reordering or a renamed provider fails this test and
    // leads to the reset.
    const bool sameNames = next.size() == _rows.size() && std::equal(next.begin(), next.end(), _rows.begin(),
                                                                     [](const auto &a, const auto &b) { return a.name == b.name; });
    if (sameNames) {
        _rows = std::move(next);
        // The list cannot be empty here, since two empty lists already returned as equal, so the
        // last index is valid. Without a role list, dataChanged covers all roles.
        Q_EMIT dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1));
        return;
    }
    // Providers come and go only when the configuration changes.
    beginResetModel();
    _rows = std::move(next);
    endResetModel();
    Q_EMIT countChanged();
}

int ProvidersModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

// Builds up to two chips. A provider updated at the epoch itself with a count of 12 gives just the
// count chip; a type other than Proxy or Rule gets no count chip.
QStringList ProvidersModel::metaTexts(const ExternalProvider &provider, std::optional<QDateTime> now) {
    const AppLocalizations &texts = currentAppLocalizations();
    QStringList chips;
    if (provider.updateAt.isValid() && provider.updateAt > QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
        chips.append(DateTimeExtension::getLastUpdateTimeDesc(provider.updateAt, texts, now));
    if (provider.count > 0) {
        const int count = static_cast<int>(provider.count);
        if (provider.type == u"Proxy")
            chips.append(texts.proxiesCount(count));
        else if (provider.type == u"Rule")
            chips.append(texts.rulesCount(count));
    }
    return chips;
}

QVariant ProvidersModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const ExternalProvider &provider = _rows.at(index.row());
    switch (role) {
    case NameRole:
        return provider.name;
    case VehicleTypeRole:
        return provider.vehicleType;
    case MetaRole:
        return metaTexts(provider);
    case UpdatingRole:
        return _updating.contains(ExternalProviderExt::updatingKey(provider));
    case HasSubscriptionRole:
        // Subscription figures with a total of 0 count as having none, so a view can use this role
        // to decide whether to show SubscriptionRole.
        return provider.subscriptionInfo && provider.subscriptionInfo->total > 0;
    case SubscriptionRole: {
        const SubscriptionInfo info = provider.subscriptionInfo.value_or(SubscriptionInfo{});
        // The figures become doubles because that is the number type of QML's JavaScript. Without
        // subscription info the map still has all four keys, taken from a default
        // SubscriptionInfo.
        return QVariantMap{{QStringLiteral("upload"), double(info.upload)},
                           {QStringLiteral("download"), double(info.download)},
                           {QStringLiteral("total"), double(info.total)},
                           {QStringLiteral("expire"), double(info.expire)}};
    }
    case PositionRole: {
        const qsizetype last = _rows.size() - 1;
        // A single row is both first and last, so it must be caught before the checks below, which
        // would call it Start. With three rows, 0 is Start, 1 is Middle and 2 is End.
        if (last == 0)
            return Scope::StartAndEnd;
        return index.row() == 0 ? Scope::Start : index.row() == last ? Scope::End : Scope::Middle;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ProvidersModel::roleNames() const {
    return {{NameRole, "name"},
            {VehicleTypeRole, "vehicleType"},
            {MetaRole, "meta"},
            {UpdatingRole, "updating"},
            {HasSubscriptionRole, "hasSubscription"},
            {SubscriptionRole, "subscription"},
            {PositionRole, "position"}};
}

std::optional<ExternalProvider> ProvidersModel::find(const QString &name) const {
    for (const ExternalProvider &provider : _rows)
        if (provider.name == name)
            return provider;
    return std::nullopt;
}

// The lambda captures nothing and takes its values as parameters, which are copied into the
// coroutine's frame. Captures would live in the lambda object, which is gone once this function
// returns while the coroutine may still be suspended.
QCoro::QmlTask ProvidersModel::updateProvider(const QString &name) {
    auto run = [](Container *container, std::optional<ExternalProvider> provider) -> QCoro::Task<> {
        // Other vehicle types, an unknown name and a missing container end the task quietly,
        // without a message.
        if (!container || !provider || provider->vehicleType != u"HTTP")
            co_return;
        // Tasks are named before they are awaited: temporaries inside a co_await expression are
        // copied wrongly by the compiler (a provider's texts were freed twice).
        auto action = [container, provider]() -> QCoro::Task<> {
            QCoro::Task<QString> update = container->notifier(proxiesActionProvider).updateProvider(*provider);
            // A failure arrives as text, not as an exception; it is thrown below so that safeRun()
            // handles it like any other error.
            const QString message = co_await update;
            if (!message.isEmpty())
                throw MessageException(message);
        };
        auto guarded = globalState().safeRun(std::move(action), SafeRunOptions{.silence = false});
        co_await guarded;
        container->notifier(proxiesActionProvider).updateGroupsDebounce();
    };
    return toQmlTask(run(_container, find(name)), QStringLiteral("updateProvider"), this);
}

QCoro::Task<QList<UpdatingMessage>> ProvidersModel::updateProviders(Container &container) {
    // A copy of the list is kept, so index i means the same provider here and in running even if
    // the container's list changes during the awaits.
    const QList<ExternalProvider> providers = container.read(providersProvider);
    ProxiesAction &action = container.notifier(proxiesActionProvider);
    // Tasks start at once, so every update runs at the same time; they are collected in order.
    std::vector<QCoro::Task<QString>> running;
    running.reserve(providers.size());
    for (const ExternalProvider &provider : providers)
        running.push_back(action.updateProvider(provider));
    QList<UpdatingMessage> messages;
    for (qsizetype i = 0; i < providers.size(); ++i) {
        QString message;
        // The try surrounds one task at a time, so a provider that throws adds its message and the
        // loop goes on. If the second of three throws and the others return empty texts, the
        // result holds one entry, under the second provider's name.
        try {
            message = co_await std::move(running[static_cast<std::size_t>(i)]);
        } catch (...) {
            message = userFacingErrorMessage(std::current_exception(), currentAppLocalizations());
        }
        if (!message.isEmpty())
            messages.append(UpdatingMessage{providers.at(i).name, message});
    }
    co_return messages;
}

QCoro::QmlTask ProvidersModel::updateAll() {
    auto run = [](Container *container) -> QCoro::Task<> {
        if (!container)
            co_return;
        const QList<UpdatingMessage> messages = co_await updateProviders(*container);
        // Asked for even when some updates failed, and before the dialog, so that the groups do
        // not wait for the user to close it.
        container->notifier(proxiesActionProvider).updateGroupsDebounce();
        if (!messages.isEmpty()) {
            auto shown = DialogService::instance().showAllUpdatingMessagesDialog(messages);
            co_await shown;
        }
    };
    return toQmlTask(run(_container), QStringLiteral("updateProviders"), this);
}

// The provider and the bytes are taken by value because the coroutine may outlive the caller's
// variables; the container is a reference and must last until the task ends.
QCoro::Task<> ProvidersModel::sideLoadBytes(Container &container, ExternalProvider provider, QByteArray bytes) {
    // The core writes the content to the provider's own file below the profile's provider folder;
    // no path the core reports is written here.
    if (!provider.path || provider.path->isEmpty())
        throw MessageException(QStringLiteral("The provider %1 has no file").arg(provider.name));
    // Exactly 33554432 bytes still pass; one more is refused, with 32 as the limit in the message.
    if (bytes.size() > maxSideLoadBytes)
        throw MessageException(QStringLiteral("The file is larger than %1 MB").arg(maxSideLoadBytes / (1024 * 1024)));
    // Stateless makes a multi-byte sequence cut off at the end an error instead of keeping it for
    // a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object; the conversion to QString does the decoding. The text must
    // therefore be a QString, and hasError() means something only after this statement.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw MessageException(QStringLiteral("The file is not UTF-8 text"));
    QCoro::Task<QString> sideLoad = container.notifier(proxiesActionProvider).sideLoadExternalProvider(provider, text);
    const QString message = co_await sideLoad;
    if (!message.isEmpty())
        throw MessageException(message);
}

QCoro::QmlTask ProvidersModel::sideLoad(const QString &name) {
    auto run = [](Container *container, std::optional<ExternalProvider> provider) -> QCoro::Task<> {
        if (!container || !provider)
            co_return;
        auto action = [container, provider]() -> QCoro::Task<> {
            QCoro::Task<std::optional<PickedFile>> picking = picker().pickerFile(profileSizeLimit);
            const std::optional<PickedFile> file = co_await picking;
            // No picked file ends the action without an error and without refreshing the groups.
            if (!file)
                co_return;
            QCoro::Task<> sideLoad = sideLoadBytes(*container, *provider, file->bytes);
            co_await sideLoad;
            // The groups that use the provider list its new proxies.
            container->notifier(proxiesActionProvider).updateGroupsDebounce();
        };
        auto guarded = globalState().safeRun(std::move(action), SafeRunOptions{.silence = false});
        co_await guarded;
    };
    return toQmlTask(run(_container, find(name)), QStringLiteral("sideLoadProvider"), this);
}
