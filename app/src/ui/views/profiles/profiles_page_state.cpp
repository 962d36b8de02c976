/*
 * Keeps the profile list page in step with the container and carries out its commands. Six
 * watchers turn container values into a list model and plain properties, and most of them signal
 * only when the derived value differs. The set of updating profiles is derived from two of those
 * sources, the profile list and the updating keys. Commands take ids as text, read the current
 * profiles from the container and pass the work to its notifiers, so they have an effect only
 * between subscribe and unsubscribe. Longer work runs in coroutines that own their arguments and
 * test a QPointer before using the page.
 */
#include "ui/views/profiles/profiles_page_state.h"

#include "l10n/date_time_l10n.h"
#include "common/errors.h"
#include "common/file_ext.h"
#include "common/num_ext.h"
#include "profile_and_network/picker.h"
#include "profile_and_network/profile_ops.h"
#include "l10n/app_localizations.h"
#include "l10n/user_facing_error.h"
#include "providers/actions/profiles_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/database_cells.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/dialog_service.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>

#include <cmath>

namespace {

// A total of 0 counts as no subscription, so the page has no quota to divide by in that case.
bool hasSubscription(const Profile &p) { return p.subscriptionInfo && p.subscriptionInfo->total > 0; }

// The member pointer picks the figure, which lets four model roles share this function. A profile
// without subscription info reads as 0.
double figure(const Profile &p, qint64 SubscriptionInfo::*field) {
    return p.subscriptionInfo ? double((*p.subscriptionInfo).*field) : 0.0;
}

QString idText(const std::optional<qint64> &id) { return id ? idToQml(*id) : QString(); }

QString amount(qint64 bytes) { return TrafficShowExt::show(NumExt::traffic(static_cast<double>(bytes))); }

// A total of 0 or less means the size is unknown: progress is then -1 and the text shows just the
// received amount. With a total, 50 of 200 bytes gives 0.25, and 300 of 200 is capped at 1.0.
QVariantMap downloadRow(const DownloadProgress &d) {
    const bool known = d.total > 0;
    return {{QStringLiteral("key"), d.key},
            {QStringLiteral("label"), d.label},
            {QStringLiteral("received"), double(d.received)},
            {QStringLiteral("total"), double(d.total)},
            {QStringLiteral("progress"), known ? std::min(1.0, double(d.received) / double(d.total)) : -1.0},
            {QStringLiteral("text"), known ? amount(d.received) + QStringLiteral(" / ") + amount(d.total) : amount(d.received)}};
}

} // namespace

// Rows are identified by profile id, and each role is computed from the profile on demand by its
// lambda. The slots only define the reactions here; they are connected in subscribe.
ProfilesPageState::ProfilesPageState(QObject *parent)
    : CellWatcher(parent),
      _model([](const Profile &p) { return p.id; },
             {{"label", [](const Profile &p) { return QVariant(ProfileExtension::realLabel(p)); }},
              {"url", [](const Profile &p) { return QVariant(p.url); }},
              {"isUrl", [](const Profile &p) { return QVariant(!p.url.isEmpty()); }},
              {"lastUpdate", [](const Profile &p) { return p.lastUpdateDate ? QVariant(*p.lastUpdateDate) : QVariant(); }},
              {"hasSubscription", [](const Profile &p) { return QVariant(hasSubscription(p)); }},
              {"upload", [](const Profile &p) { return QVariant(figure(p, &SubscriptionInfo::upload)); }},
              {"download", [](const Profile &p) { return QVariant(figure(p, &SubscriptionInfo::download)); }},
              {"total", [](const Profile &p) { return QVariant(figure(p, &SubscriptionInfo::total)); }},
              {"expire", [](const Profile &p) { return QVariant(figure(p, &SubscriptionInfo::expire)); }}},
             this),
      _profilesSlot([this](const QList<Profile> *, const QList<Profile> &next) {
          // The model has to hold the new list before refreshUpdating, which goes through the
          // model's items.
          _model.setItems(next);
          refreshUpdating();
          Q_EMIT profilesChanged();
      }),
      _currentSlot([this](const std::optional<qint64> *, const std::optional<qint64> &next) {
          const QString id = idText(next);
          // exchange stores the new text and returns the old one, so the signal is sent only after
          // the member is current and only on a real change.
          if (std::exchange(_currentId, id) != id)
              Q_EMIT currentIdChanged();
      }),
      _settingSlot([this](const AppSettingProps *, const AppSettingProps &next) {
          // An id of 0 stands for no managed profile and becomes empty text, not "0".
          const QString managed = next.whmcsManagedProfileId != 0 ? idToQml(next.whmcsManagedProfileId) : QString();
          if (std::exchange(_managedId, managed) != managed)
              Q_EMIT managedIdChanged();
      }),
      _updatingSlot([this](const OrderedSet<QString> *, const OrderedSet<QString> &next) {
          // Keys are kept as received, because a later change of the profile list has to be
          // matched against them again.
          _updatingKeys = next;
          refreshUpdating();
      }),
      _loadingSlot([this](const bool *, const bool &next) {
          if (std::exchange(_loading, next) != next)
              Q_EMIT loadingChanged();
      }),
      _downloadsSlot([this](const QList<DownloadProgress> *, const QList<DownloadProgress> &next) {
          QVariantList rows;
          for (const DownloadProgress &d : next)
              rows.append(downloadRow(d));
          // Rows are compared after conversion, so an update that yields identical rows does not
          // disturb the view.
          if (rows != _downloads) {
              _downloads = rows;
              Q_EMIT downloadsChanged();
          }
      }) {}

ProfilesPageState::~ProfilesPageState() = default;

// The order in which profiles and updating keys arrive does not matter, since both slots recompute
// the updating ids.
void ProfilesPageState::subscribe(Container &container) {
    _container = &container;
    _profilesSlot.watch(container, profilesProvider);
    _currentSlot.watch(container, currentProfileIdProvider);
    _settingSlot.watch(container, appSettingProvider);
    _updatingSlot.watch(container, updatingKeysProvider);
    _loadingSlot.watch(container, loadingProvider(LoadingTag::profiles));
    _downloadsSlot.watch(container, downloadsProvider);
}

void ProfilesPageState::unsubscribe() {
    _profilesSlot.reset();
    _currentSlot.reset();
    _settingSlot.reset();
    _updatingSlot.reset();
    _loadingSlot.reset();
    _downloadsSlot.reset();
    // A null container is what makes later commands return without effect.
    _container = nullptr;
}

void ProfilesPageState::cancelDownload(const QString &key) {
    if (_container)
        _container->notifier(downloadsProvider).cancel(key);
}

// Translates updating keys into the ids the view knows. The result follows the order of the model,
// so the comparison below also notices a reordering. A key that matches no listed profile is left
// out.
void ProfilesPageState::refreshUpdating() {
    QStringList ids;
    for (const Profile &p : _model.items())
        if (_updatingKeys.contains(ProfileExtension::updatingKey(p)))
            ids.append(idToQml(p.id));
    if (ids != _updatingIds) {
        _updatingIds = ids;
        Q_EMIT updatingIdsChanged();
    }
}

// Computes how many cards fit side by side. n cards have n - 1 gaps, so adding one spacing to the
// usable width allows division by card plus gap. With width 800, spacing 16 and scale 1: (800 - 32
// + 16) / (270 + 16) = 2.74, so 2 columns. At scale 2 the card grows by half to 405, giving 784 /
// 421 = 1.86 and 1 column.
int ProfilesPageState::columns(double width, double spacing, double textScale) {
    const double ap = 1 + (textScale - 1) / 2;
    const double each = 270 * ap + spacing;
    // Protects the division below from a zero or negative step, which an extreme spacing or scale
    // could produce.
    if (each <= 0)
        return 1;
    return std::max(1, int(std::floor((width - 32 + spacing) / each)));
}

QString ProfilesPageState::lastUpdateText(const QVariant &date) const {
    const QDateTime dateTime = date.toDateTime();
    // The lastUpdate role is an empty variant for a profile with no update date; the page then
    // shows no text.
    if (!date.isValid() || date.isNull() || !dateTime.isValid())
        return QString();
    return DateTimeExtension::getLastUpdateTimeDesc(dateTime, AppLocalizations::instance());
}

QList<Profile> ProfilesPageState::currentProfiles() const {
    return _container ? _container->read(profilesProvider) : QList<Profile>{};
}

// Searches the container's current list, not the model. Text that is not an id, an unknown id and
// an absent container all give nullopt.
std::optional<Profile> ProfilesPageState::profileOf(const QString &id) const {
    const std::optional<qint64> value = idFromQml(id);
    if (!value)
        return std::nullopt;
    for (const Profile &p : currentProfiles())
        if (p.id == *value)
            return p;
    return std::nullopt;
}

void ProfilesPageState::select(const QString &id) {
    // A profile can be found only while a container is set, so the pointer needs no separate test
    // here.
    if (const std::optional<Profile> profile = profileOf(id))
        _container->notifier(currentProfileIdProvider).setValue(profile->id);
}

void ProfilesPageState::setUpdatingAll(bool on) {
    if (std::exchange(_updatingAll, on) != on)
        Q_EMIT updatingAllChanged();
}

QCoro::QmlTask ProfilesPageState::updateAll() {
    // A second request during a running update gets a task that is already finished, so the caller
    // can wait on it in the same way.
    if (_updatingAll || !_container)
        return toQmlTask([]() -> QCoro::Task<> { co_return; }(), QStringLiteral("updateProfiles"));
    setUpdatingAll(true);
    // The lambda captures nothing: its parameters are copied into the coroutine frame, whereas
    // captures would live in a temporary that is gone after the first suspension.
    auto run = [](Container *container, QList<Profile> profiles, QPointer<ProfilesPageState> page) -> QCoro::Task<> {
        ProfilesAction &action = container->notifier(profilesActionProvider);
        // Shared by the download coroutines and the code that reports at the end, so the list
        // lives as long as any of them.
        auto failures = std::make_shared<QList<UpdatingMessage>>();
        // Each download records its own failure when it happens; all of them start at once.
        auto one = [](ProfilesAction *action, Profile profile, std::shared_ptr<QList<UpdatingMessage>> failures) -> QCoro::Task<> {
            // Catching here keeps one failed download from ending the wait for the others and from
            // skipping the reset of the updating flag.
            try {
                auto update = action->updateProfile(profile, true);
                co_await update;
            } catch (...) {
                failures->append(UpdatingMessage{ProfileExtension::realLabel(profile),
                                                 userFacingErrorMessage(std::current_exception(), currentAppLocalizations())});
            }
        };
        // A QCoro task starts running when it is created, so filling this vector starts the
        // downloads; the loop after it merely waits for them one by one. Profiles without an
        // address have nothing to download.
        std::vector<QCoro::Task<>> running;
        for (const Profile &profile : std::as_const(profiles))
            if (!profile.url.isEmpty())
                running.push_back(one(&action, profile, failures));
        for (QCoro::Task<> &task : running)
            co_await std::move(task);
        // The dialog is not awaited, so the updating flag is cleared while it may still be open.
        if (!failures->isEmpty())
            detached(DialogService::instance().showAllUpdatingMessagesDialog(*failures), QStringLiteral("updatingMessages"));
        if (page)
            page->setUpdatingAll(false);
    };
    return toQmlTask(run(_container, currentProfiles(), QPointer<ProfilesPageState>(this)), QStringLiteral("updateProfiles"));
}

QCoro::QmlTask ProfilesPageState::sync(const QString &id) {
    const std::optional<Profile> profile = profileOf(id);
    if (!profile || profile->url.isEmpty() || !_container)
        return toQmlTask([]() -> QCoro::Task<> { co_return; }(), QStringLiteral("updateProfile"));
    auto run = [](Container *container, Profile profile) -> QCoro::Task<> {
        ProfilesAction *action = &container->notifier(profilesActionProvider);
        // Runs under the same loading tag that _loadingSlot watches, so the page's loading
        // property follows this update.
        auto update = globalState().loadingRun([action, profile] { return action->updateProfile(profile, true); },
                                               LoadingTag::profiles);
        co_await update;
    };
    return toQmlTask(run(_container, *profile), QStringLiteral("updateProfile"));
}

QCoro::QmlTask ProfilesPageState::remove(const QString &id) {
    // Only the id is needed, so the profile is not looked up first, unlike in sync.
    const std::optional<qint64> value = idFromQml(id);
    if (!value || !_container)
        return toQmlTask([]() -> QCoro::Task<> { co_return; }(), QStringLiteral("deleteProfile"));
    return toQmlTask(_container->notifier(profilesActionProvider).deleteProfile(*value), QStringLiteral("deleteProfile"));
}

void ProfilesPageState::copyLink(const QString &id) {
    const std::optional<Profile> profile = profileOf(id);
    if (!profile || profile->url.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(profile->url);
    DialogService::instance().showNotifier(AppLocalizations::instance().copySuccess(), MessageLevel::success);
}

QCoro::QmlTask ProfilesPageState::exportFile(const QString &id) {
    const std::optional<Profile> profile = profileOf(id);
    if (!profile)
        return toQmlTask([]() -> QCoro::Task<bool> { co_return false; }(), QStringLiteral("exportFile"));
    // The profile is copied and the page weakly held, so an export can finish after the page has
    // closed; just the success message is then left out.
    auto run = [](Profile profile, QPointer<ProfilesPageState> page) -> QCoro::Task<bool> {
        SafeRunOptions options;
        options.title = currentAppLocalizations().tip();
        auto save = globalState().safeRun(
            [profile]() -> QCoro::Task<bool> {
                // Reading happens inside safeRun, together with the save dialog, so a failure in
                // either ends in an empty result.
                const QByteArray bytes = FileExt::readBytes(ProfileExtension::file(profile), profileSizeLimit);
                auto saving = picker().saveFile(ProfileExtension::realLabel(profile), bytes);
                const std::optional<QUrl> saved = co_await saving;
                co_return saved.has_value();
            },
            options);
        const std::optional<bool> result = co_await save;
        // Two cases become false: the run failed, or it completed without a saved location.
        const bool saved = result.value_or(false);
        if (saved && page)
            DialogService::instance().showNotifier(AppLocalizations::instance().exportSuccess(), MessageLevel::success);
        co_return saved;
    };
    return toQmlTask(run(*profile, QPointer<ProfilesPageState>(this)), QStringLiteral("exportFile"), this);
}

// A snapshot for the sorting view. The ids are in the text form that reorder takes back.
QVariantList ProfilesPageState::sortRows() const {
    QVariantList rows;
    for (const Profile &p : currentProfiles())
        rows.append(QVariantMap{{QStringLiteral("id"), idToQml(p.id)},
                                {QStringLiteral("label"), ProfileExtension::realLabel(p)}});
    return rows;
}

// Applies the given order to the list as it is now, which may differ from the one being sorted.
// With profiles 1, 2, 3 and ids "3", "1" the result is 3, 1, 2.
void ProfilesPageState::reorder(const QStringList &ids) {
    if (!_container)
        return;
    QList<Profile> rest = currentProfiles();
    QList<Profile> ordered;
    for (const QString &id : ids) {
        const std::optional<qint64> value = idFromQml(id);
        const auto at = std::find_if(rest.begin(), rest.end(), [&](const Profile &p) { return value && p.id == *value; });
        // Skips unreadable ids, ids of deleted profiles and repeats, since a matched profile has
        // already left rest.
        if (at == rest.end())
            continue;
        // Copied before the erase, which invalidates the iterator.
        ordered.append(*at);
        rest.erase(at);
    }
    // Profiles that the ids did not mention, such as one added during sorting, keep their relative
    // order at the end instead of being lost.
    ordered.append(rest);
    _container->notifier(profilesProvider).reorder(ordered);
}
