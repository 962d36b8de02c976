/*
 * Asks the core for geo database updates and matches its later events to marks and notices. A
 * user's request and the core's own event may both try to open the mark of a resource; the first
 * opens it and the second reuses its token. Either the answer or the completion event closes it,
 * whichever comes first, and the other then finds nothing to do.
 */
#include "providers/actions/geo_resource_action.h"

#include "common/errors.h"
#include "common/string_ext.h"
#include "l10n/app_localizations.h"
#include "providers/core_handler.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QUrl>

// Once the collections are empty, a late answer finds no mark in _stopUpdating and leaves the cell
// alone.
void GeoResourceAction::build() {
    ref().listen(coreStatusProvider, [this](const CoreStatus *, const CoreStatus &status) {
        // A core that went away sends no completion event; its marks are dropped by UpdatingKeys.
        if (status != CoreStatus::connected) {
            _requested.clear();
            _marks.clear();
        }
    });
}

QCoro::Task<> GeoResourceAction::updateGeoResource(GeoResource geo) {
    const LiveToken live = liveToken();
    _requested.insert(geo);
    const int token = _startUpdating(geo);
    CoreHandler *core = container().read(coreHandlerProvider);
    std::exception_ptr failure;
    QString answer;
    try {
        answer = co_await core->updateGeoData(Json(enumName(geo).toStdString()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (live.isLive()) {
        _requested.remove(geo);
        // The token limits this to the mark the request worked under, so a late answer cannot
        // close a newer one.
        _stopUpdating(geo, token);
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!answer.isEmpty())
        throw MessageException(answer);
}

std::optional<QString> GeoResourceAction::updateGeoResourceUrl(GeoResource geo, const QString &newUrl) {
    const QString scheme = QUrl(newUrl).scheme().toLower();
    if (!StringExt::isUrl(newUrl) || (scheme != u"http" && scheme != u"https"))
        return InvalidArgumentError(QStringLiteral("newUrl"), newUrl, QStringLiteral("Not a valid URL")).toString();
    container().notifier(patchDravoConfigProvider).update([&](const PatchDravoConfig &patch) {
        return patch.copyWith([&](PatchDravoConfig &c) {
            GeoResourceUrlMap urls = c.geoXUrl;
            urls.insert(geo, newUrl);
            c.geoXUrl = urls;
        });
    });
    return std::nullopt;
}

void GeoResourceAction::handleCoreUpdate(const QString &type, bool updating, bool skipped,
                                         const std::optional<QString> &error) {
    const GeoResource geo = GeoResourceExt::fromJson(type.toLower());
    if (updating) {
        _startUpdating(geo);
        return;
    }
    // The removal is also the test: a repeated completion event finds no entry and shows no second
    // notice.
    if (_requested.remove(geo)) {
        const AppLocalizations &l10n = currentAppLocalizations();
        Dialogs &dialogs = globalState().dialogs();
        if (error && !error->isEmpty())
            dialogs.showNotifier(*error, MessageLevel::error);
        else if (skipped)
            dialogs.showNotifier(l10n.geoSkipped(enumName(geo)), MessageLevel::info);
        else
            dialogs.showNotifier(l10n.geoUpdated(enumName(geo)), MessageLevel::info);
    }
    _stopUpdating(geo);
}

// Joining the open mark keeps one token per resource: if a request opened token 7, the core's
// updating event gets 7 as well.
int GeoResourceAction::_startUpdating(GeoResource geo) {
    if (const auto it = _marks.find(geo); it != _marks.end())
        return it->second;
    const int token =
        container().notifier(updatingKeysProvider).start(GeoResourceExt::updatingKey(geo), UpdatingScope::core);
    _marks[geo] = token;
    return token;
}

// Without a token whatever mark is open is closed, as events carry none. With one it must match: 7
// does not close a mark recorded as 8.
void GeoResourceAction::_stopUpdating(GeoResource geo, std::optional<int> token) {
    const auto it = _marks.find(geo);
    if (it == _marks.end() || (token && *token != it->second))
        return;
    // Copied out because erasing invalidates the iterator.
    const int recorded = it->second;
    _marks.erase(it);
    container().notifier(updatingKeysProvider).stop(GeoResourceExt::updatingKey(geo), recorded);
}

const Cell<std::monostate, GeoResourceAction> geoResourceActionProvider =
    actionCell<GeoResourceAction>("geoResourceActionProvider");
