/*
 * Serves four fixed rows to a QML view from two kinds of container cell: the configuration patch
 * and one updating flag per resource. Attaching starts both kinds of listener, and their handlers
 * copy each new value into members before signalling, because the getters and data() read only
 * those members. File facts come from disk instead and are read on attach, on refresh and when an
 * updating flag falls. Edits go the other way: the setters write to the container's notifiers and
 * leave the members alone, so a change shows once it returns through a listener.
 */
#include "ui/views/resources/geo_resources_model.h"

#include "common/app_path.h"
#include "common/async.h"
#include "l10n/date_time_l10n.h"
#include "common/num_ext.h"
#include "common/string_ext.h"
#include "l10n/app_localizations.h"
#include "providers/actions/geo_resource_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QDir>
#include <QUrl>

QString GeoResourcesModel::fileName(GeoResource resource) {
    switch (resource) {
    case GeoResource::MMDB:
        return QStringLiteral("GEOIP.metadb");
    case GeoResource::ASN:
        return QStringLiteral("ASN.mmdb");
    case GeoResource::GEOIP:
        return QStringLiteral("GEOIP.dat");
    case GeoResource::GEOSITE:
        return QStringLiteral("GEOSITE.dat");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

GeoResourcesModel::GeoResourcesModel(QObject *parent) : QAbstractListModel(parent) {}

GeoResourcesModel::GeoResourcesModel(Container &container, QObject *parent) : QAbstractListModel(parent) {
    attach(container);
}

GeoResourcesModel::~GeoResourcesModel() = default;

// The container is looked up here, once QML has finished building the object. When none is found
// the model stays unattached: it still has its four rows, but with default settings and no file
// information, and the setters and sync() do nothing.
void GeoResourcesModel::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

void GeoResourcesModel::attach(Container &container) {
    _container = &container;
    _patchFeed = container.listen(
        patchDravoConfigProvider,
        [this](const PatchDravoConfig *, const PatchDravoConfig &next) {
            // Both comparisons need the old patch, so they come before the assignment. The signals
            // follow it, because their receivers read the new values back from _patch.
            const bool settings = next.geoAutoUpdate != _patch.geoAutoUpdate ||
                                  next.geoUpdateInterval != _patch.geoUpdateInterval;
            const bool urls = !(next.geoXUrl == _patch.geoXUrl);
            _patch = next;
            if (settings)
                Q_EMIT settingsChanged();
            // The address map is compared as a whole, so a change to one address signals rows 0 to
            // 3.
            if (urls)
                Q_EMIT dataChanged(index(0), index(rowCount() - 1), {UrlRole});
        },
        true);
    // Sent even when the listener found no difference, as when the stored settings equal the
    // defaults _patch began with.
    Q_EMIT settingsChanged();
    for (int row = 0; row < rowCount(); ++row) {
        readInfo(row);
        _updatingFeeds[row] = container.listen(
            isUpdatingProvider(GeoResourceExt::updatingKey(order[row])),
            [this, row](const bool *, const bool &updating) {
                // Only a change from true to false counts as finished. A first report of false
                // finds _updating[row] already false, so it does not read the file a second time
                // after the readInfo above.
                const bool finished = _updating[row] && !updating;
                _updating[row] = updating;
                if (finished)
                    readInfo(row);
                Q_EMIT dataChanged(index(row), index(row), {UpdatingRole});
            },
            true);
    }
}

void GeoResourcesModel::readInfo(int row) {
    _info[row] = FileInfoFileExt::getFileInfo(QDir(appPath().homeDirPath()).filePath(fileName(order[row])));
    Q_EMIT dataChanged(index(row), index(row), {HasInfoRole, SizeTextRole, AgeTextRole});
}

void GeoResourcesModel::refresh(int row) {
    if (row >= 0 && row < rowCount())
        readInfo(row);
}

QVariant GeoResourcesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    // The row number is the shared index into order, _info and _updating, so these arrays must
    // keep the same sequence.
    const GeoResource resource = order[row];
    const std::optional<FileInfo> &info = _info[row];
    switch (role) {
    case NameRole:
        return enumName(resource);
    case HasInfoRole:
        return info.has_value();
    case SizeTextRole: {
        if (!info)
            return QString();
        const NumExt::TrafficShow size = NumExt::traffic(double(info->size));
        return QString(size.value + size.unit);
    }
    case AgeTextRole:
        if (!info)
            return QString();
        // The file is there but its modification time is not known, which is kept apart from the
        // empty text of a row without file information.
        if (!info->lastModified)
            return AppLocalizations::instance().unknown();
        // The text is made at each read. Only readInfo signals this role, so a text already on
        // screen does not age by itself.
        return DateTimeExtension::getLastUpdateTimeDesc(*info->lastModified, AppLocalizations::instance());
    case UrlRole:
        return _patch.geoXUrl.value(resource);
    case DefaultUrlRole:
        return GeoResourceUrlMapExt::defaults().value(resource);
    case UpdatingRole:
        return _updating[row];
    }
    return {};
}

QHash<int, QByteArray> GeoResourcesModel::roleNames() const {
    return {{NameRole, "name"},       {HasInfoRole, "hasInfo"},       {SizeTextRole, "sizeText"}, {AgeTextRole, "ageText"},
            {UrlRole, "url"},         {DefaultUrlRole, "defaultUrl"}, {UpdatingRole, "updating"}};
}

QString GeoResourcesModel::intervalText() const { return AppLocalizations::instance().hoursCount(interval()); }

void GeoResourcesModel::setAutoUpdate(bool on) {
    if (!_container)
        return;
    // The change is applied to the notifier's current patch rather than to _patch, so the other
    // settings in it are carried over.
    _container->notifier(patchDravoConfigProvider).update([on](const PatchDravoConfig &patch) {
        return patch.copyWith([on](PatchDravoConfig &c) { c.geoAutoUpdate = on; });
    });
}

QString GeoResourcesModel::intervalError(const QString &text) {
    const AppLocalizations &l10n = AppLocalizations::instance();
    if (text.isEmpty())
        return l10n.emptyTip(l10n.geoAutoUpdateInterval());
    bool ok = false;
    // Parsing to 64 bits lets a number too large for the setting still be recognised and refused
    // below. For example 2147483648 parses and is at least 1, but exceeds the int maximum of
    // 2147483647; 0 parses and fails the lower bound; 1.5 does not parse.
    const qlonglong value = text.toLongLong(&ok);
    if (!ok)
        return l10n.numberTip(l10n.geoAutoUpdateInterval());
    if (value < 1)
        return l10n.geoAutoUpdateIntervalTip();
    // The setting is an int of hours.
    if (value > std::numeric_limits<int>::max())
        return l10n.numberTip(l10n.geoAutoUpdateInterval());
    return QString();
}

bool GeoResourcesModel::setIntervalText(const QString &text) {
    if (!_container || !intervalError(text).isEmpty())
        return false;
    // No success flag is needed, since intervalError has accepted only whole numbers from 1 to the
    // int maximum.
    const int hours = text.toInt();
    _container->notifier(patchDravoConfigProvider).update([hours](const PatchDravoConfig &patch) {
        return patch.copyWith([hours](PatchDravoConfig &c) { c.geoUpdateInterval = hours; });
    });
    return true;
}

QString GeoResourcesModel::urlError(const QString &text) {
    const AppLocalizations &l10n = AppLocalizations::instance();
    // The message is built for a field label. With an empty label a blank can be left at its edge,
    // which trimmed() removes.
    if (text.isEmpty())
        return l10n.emptyTip(QString()).trimmed();
    // Both tests must pass: an ftp address is refused for its scheme whatever isUrl says of it.
    const QString scheme = QUrl(text).scheme().toLower();
    if (!StringExt::isUrl(text) || (scheme != u"http" && scheme != u"https"))
        return l10n.urlTip(QString()).trimmed();
    return QString();
}

QString GeoResourcesModel::setUrl(int row, const QString &url) {
    if (!_container || row < 0 || row >= rowCount())
        return QString();
    const GeoResource resource = order[row];
    // An unchanged address returns before the action is called. The action's optional holds an
    // error text, so no value becomes the empty string that means success.
    if (url == _patch.geoXUrl.value(resource))
        return QString();
    return _container->notifier(geoResourceActionProvider).updateGeoResourceUrl(resource, url).value_or(QString());
}

void GeoResourcesModel::sync(int row) {
    if (!_container || row < 0 || row >= rowCount())
        return;
    GeoResourceAction &action = _container->notifier(geoResourceActionProvider);
    const GeoResource resource = order[row];
    // The task is not awaited and its result is not used here; the row follows progress through
    // its updating cell. The lambda holds the action and the resource but not this model, so the
    // model may go while the download runs.
    detached(globalState().safeRun([&action, resource] { return action.updateGeoResource(resource); },
                                   {.silence = false}),
             QStringLiteral("updateGeoResource"));
}
