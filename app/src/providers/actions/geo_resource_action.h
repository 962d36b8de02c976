#pragma once

// Updates of the four geo databases the proxy core uses. The core downloads and writes the files;
// this action only asks for an update, keeps the resources page's updating marks while one runs
// (whoever started it) and shows the completion notice of the updates the user started.

#include "enum/enum.h"
#include "providers/cells.h"

#include <QSet>

#include <map>
#include <optional>

class GeoResourceAction : public Action {
public:
    void build() override;

    // Asks the core to update the file; fails with a MessageException carrying the core's error
    // text. The mark and the requested entry are cleared however it ends.
    QCoro::Task<> updateGeoResource(GeoResource geo);
    // Stores a new download address. Only http and https are accepted (the core downloads nothing
    // else): anything else gives the invalid-argument error text and changes nothing; none when
    // stored.
    std::optional<QString> updateGeoResourceUrl(GeoResource geo, const QString &newUrl);
    // A geo-update event of the core. An unknown type fails with "Invalid geo resource" and
    // changes nothing.
    void handleCoreUpdate(const QString &type, bool updating, bool skipped, const std::optional<QString> &error);

private:
    int _startUpdating(GeoResource geo);
    void _stopUpdating(GeoResource geo, std::optional<int> token = std::nullopt);

    // Updates the user started whose completion notice is still due.
    QSet<GeoResource> _requested;
    // The token of each open updating mark.
    std::map<GeoResource, int> _marks;
};
extern const Cell<std::monostate, GeoResourceAction> geoResourceActionProvider;
