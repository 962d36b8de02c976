/*
 * Reads and adjusts the nested parts of the core configuration. PatchDravoConfig reads tun and dns
 * through readTun and readDns, which throw for anything but an object and then pass it to the safe
 * readers, where damaged content gives the defaults. The geo URL map has its own reader and writer
 * because its keys are enum values.
 */
#include "models/patch_dravo_config.h"

#include "models/route_address.h"

Dns Dns::safeDnsFromJson(const Json &json) {
    return decodeOrRestoreDefault(
        QStringLiteral("dns config"), [&] { return Dns::fromJson(json); }, [] { return Dns{}; });
}

Tun Tun::safeFormJson(const Json &json) {
    if (json.is_null())
        return Tun{};
    return decodeOrRestoreDefault(
        QStringLiteral("tun config"), [&] { return Tun::fromJson(json); }, [] { return Tun{}; });
}

// The route mode is ignored. Pass the original settings, not this result, to resolveRouteAddress:
// the list is cleared here, so a user's own routes would be lost.
Tun TunExt::getRealTun(const Tun &tun, RouteMode) {
    return tun.copyWith([](Tun &c) {
        c.autoRoute = true;
        c.routeAddress.clear();
    });
}

QList<QString> TunExt::resolveRouteAddress(const Tun &tun, RouteMode routeMode) {
    return routeMode == RouteMode::bypassPrivate ? publicRouteAddresses() : tun.routeAddress;
}

Json GeoResourceUrlMapExt::raw(const GeoResourceUrlMap &map) {
    Json out = Json::object();
    for (const auto &[resource, url] : map)
        out[enumWire(resource).toStdString()] = url.toStdString();
    return out;
}

GeoResourceUrlMap GeoResourceUrlMapExt::fromJson(const Json &json) {
    if (!json.is_object())
        value_detail::throwType(QStringLiteral("Map<GeoResource, String>"), json);
    GeoResourceUrlMap out;
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Converted outside the try block, so an error from an unknown key is not given the key
        // prefix that URL errors get.
        const GeoResource resource = GeoResourceExt::fromJson(value_detail::fromStd(it.key()));
        try {
            out.insert(resource, ValueCodec<QString>::read(it.value()));
        } catch (JsonTypeError &error) {
            error.prependKey(value_detail::fromStd(it.key()));
            throw;
        }
    }
    return out;
}

const GeoResourceUrlMap &GeoResourceUrlMapExt::defaults() {
    static const GeoResourceUrlMap map{
        {GeoResource::MMDB, patch_defaults::geoDataBase + QStringLiteral("geoip.metadb")},
        {GeoResource::ASN, patch_defaults::geoDataBase + QStringLiteral("GeoLite2-ASN.mmdb")},
        {GeoResource::GEOIP, patch_defaults::geoDataBase + QStringLiteral("geoip.dat")},
        {GeoResource::GEOSITE, patch_defaults::geoDataBase + QStringLiteral("geosite.dat")},
    };
    return map;
}

Tun patch_detail::readTun(const Json &json) {
    // Stricter than safeFormJson: a null that gets here throws instead of giving the defaults.
    if (!json.is_object())
        value_detail::throwType(QStringLiteral("Tun"), json);
    return Tun::safeFormJson(json);
}

Dns patch_detail::readDns(const Json &json) {
    if (!json.is_object())
        value_detail::throwType(QStringLiteral("Dns"), json);
    return Dns::safeDnsFromJson(json);
}

OSTREL_RECORD_INSTANTIATE(FallbackFilter);
OSTREL_RECORD_INSTANTIATE(Dns);
OSTREL_RECORD_INSTANTIATE(Tun);
OSTREL_RECORD_INSTANTIATE(PatchDravoConfig);
