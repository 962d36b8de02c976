/*
 * Supplies what the records' field lists cannot express: a reader for the core's subscription
 * block, which ExternalProvider uses for its subscriptionInfo field, and the key of a provider's
 * updating mark.
 */
#include "models/core_messages.h"

std::optional<SubscriptionInfo> subscriptionInfoFormCore(const Json &json) {
    if (json.is_null())
        return std::nullopt;
    if (!json.is_object())
        value_detail::throwType(QStringLiteral("Map"), json);
    // A missing or null figure counts as 0, so {"Total": 100} gives total 100 and 0 for the rest.
    const auto figure = [&](const char *key) -> qint64 {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null())
            return 0;
        try {
            return value_detail::readInteger(*it, "int");
        } catch (JsonTypeError &error) {
            // readInteger sees only the bare value, so the key is added here.
            error.prependKey(QLatin1String(key));
            throw;
        }
    };
    return SubscriptionInfo{.upload = figure("Upload"), .download = figure("Download"), .total = figure("Total"),
                            .expire = figure("Expire")};
}

QString ExternalProviderExt::updatingKey(const ExternalProvider &provider) {
    return QStringLiteral("provider_") + provider.name;
}

OSTREL_RECORD_INSTANTIATE(InitParams);
OSTREL_RECORD_INSTANTIATE(SetupParams);
OSTREL_RECORD_INSTANTIATE(UpdateParams);
OSTREL_RECORD_INSTANTIATE(ChangeProxyParams);
OSTREL_RECORD_INSTANTIATE(CoreEvent);
OSTREL_RECORD_INSTANTIATE(ProxiesData);
OSTREL_RECORD_INSTANTIATE(ExternalProvider);
OSTREL_RECORD_INSTANTIATE(Delay);
