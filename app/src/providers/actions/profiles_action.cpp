/*
 * Adds, updates, deletes and syncs profiles, keeping the stored list, the files, the current
 * selection and the core in step. New profiles from an address, a file or a QR code are checked by
 * the core and then join the list through putProfile. Updates merge into the entry as it stands
 * after the download, and the current profile is then applied again. The subscription sync keeps
 * one managed profile, and its calls queue behind one another. After a wait the live token is
 * tested before cells are changed.
 */
#include "providers/actions/profiles_action.h"

#include "common/app_path.h"
#include "common/common_print.h"
#include "common/file_ext.h"
#include "profile_and_network/picker.h"
#include "profile_and_network/profile_ops.h"
#include "core/core_method.h"
#include "l10n/app_localizations.h"
#include "providers/actions/setup_action.h"
#include "providers/core_handler.h"
#include "providers/state/database_cells.h"
#include "providers/state/derived_cells.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "models/profile.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

// The check keeps the bare pointer, so the core handler has to outlive the download or save that
// uses it.
ProfileFileCheck coreCheck(CoreHandler *core) {
    return [core](const QString &path) { return core->validateConfig(path); };
}

// Subscriptions are fetched over http or https only; the address comes from outside (typed,
// a deep link or a QR code), so anything else is refused before a request is made.
void requireWebAddress(const QString &url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty())
        throw MessageException(currentAppLocalizations().profileUrlInvalidValidationDesc());
}

QCoro::Task<Profile> downloadNewProfile(QString url, CoreHandler *core, std::optional<QString> label = std::nullopt,
                                        DownloadControl control = {}) {
    requireWebAddress(url);
    QCoro::Task<Profile> updating =
        ProfileExtension::update(Profile::normal(label, url.trimmed()), coreCheck(core), nullptr, std::move(control));
    Profile profile = co_await std::move(updating);
    co_return profile;
}

QCoro::Task<Profile> saveNewProfile(PickedFile file, CoreHandler *core) {
    co_return co_await ProfileExtension::saveFile(Profile::normal(file.name), file.bytes, coreCheck(core));
}

// What an update brings to a profile's entry: the subscription figures, the update time, and
// the name from the download when the entry has none.
LoadingRunOptions addProfileOptions() {
    LoadingRunOptions options;
    options.title = currentAppLocalizations().addProfile();
    return options;
}

} // namespace

// The queue starts with a finished future, so the first sync does not wait for a predecessor that
// does not exist.
ProfilesAction::ProfilesAction() {
    _whmcsSyncTail.complete();
}

QCoro::Task<> ProfilesAction::addProfileFormURL(QString url) {
    const LiveToken live = liveToken();
    globalState().navigationPort().popToFirstRoute();
    container().notifier(currentPageLabelProvider).toProfiles();
    CoreHandler *core = container().read(coreHandlerProvider);
    QString downloadKey;
    // Listed under the redacted address, because a subscription address can carry credentials.
    DownloadControl control = container().notifier(downloadsProvider).start(redactedUrl(QUrl(url.trimmed())), &downloadKey);
    std::function<QCoro::Task<Profile>()> download = [url, core, control] {
        return downloadNewProfile(url, core, std::nullopt, control);
    };
    const std::optional<Profile> profile =
        co_await globalState().loadingRun(std::move(download), LoadingTag::profiles, addProfileOptions());
    if (!live.isLive())
        co_return;
    // Comes before the look at the result, so a failed download leaves the list as well.
    container().notifier(downloadsProvider).finish(downloadKey);
    if (profile)
        putProfile(*profile);
}

QCoro::Task<> ProfilesAction::addProfileFormFile() {
    const LiveToken live = liveToken();
    // Made before it is awaited, its options named: GCC 12 destroys a defaulted argument twice
    // inside a co_await expression.
    auto picking = globalState().safeRun([] { return picker().pickerFile(profileSizeLimit); }, SafeRunOptions{});
    const auto picked = co_await std::move(picking);
    // Two optionals are nested here: the outer one comes from safeRun, the inner one from the
    // picker. Both must hold a value before the file is read.
    if (!live.isLive() || !picked || !*picked)
        co_return;
    const PickedFile file = **picked;
    globalState().navigationPort().popToFirstRoute();
    container().notifier(currentPageLabelProvider).toProfiles();
    CoreHandler *core = container().read(coreHandlerProvider);
    std::function<QCoro::Task<Profile>()> save = [file, core] { return saveNewProfile(file, core); };
    const std::optional<Profile> profile =
        co_await globalState().loadingRun(std::move(save), LoadingTag::profiles, addProfileOptions());
    if (profile && live.isLive())
        putProfile(*profile);
}

QCoro::Task<> ProfilesAction::addProfileFormQrCode() {
    const LiveToken live = liveToken();
    auto scanning = globalState().safeRun([] { return picker().pickerConfigQRCode(); }, SafeRunOptions{});
    const auto text = co_await std::move(scanning);
    if (!live.isLive() || !text || !*text)
        co_return;
    // Detached, so this task ends once the code is read and the download goes on by itself. The
    // scanned text gets its address check there.
    detached(addProfileFormURL(**text), QStringLiteral("addProfileFormURL"));
}

// The profile is put in the list before it is selected, so the new current id has an entry to
// refer to. An existing selection stays untouched.
void ProfilesAction::putProfile(const Profile &profile) {
    container().notifier(profilesProvider).put(profile);
    if (!container().read(currentProfileIdProvider))
        container().notifier(currentProfileIdProvider).setValue(profile.id);
}

// An error is held until the download entry and the mark are cleared, then rethrown. Showing it is
// the caller's part: autoUpdateProfiles logs it, and the subscription sync runs this inside
// safeRun.
QCoro::Task<> ProfilesAction::updateProfile(Profile profile, bool showLoading) {
    const LiveToken live = liveToken();
    const QString key = ProfileExtension::updatingKey(profile);
    std::optional<int> token;
    if (showLoading)
        token = container().notifier(updatingKeysProvider).start(key, UpdatingScope::local);
    QString downloadKey;
    DownloadControl control =
        container().notifier(downloadsProvider).start(ProfileExtension::realLabel(profile), &downloadKey);
    std::exception_ptr failure;
    try {
        // Stored before the download, so a changed address or label handed in by the caller is
        // kept even when the download fails.
        container().notifier(profilesProvider).put(profile);
        CoreHandler *core = container().read(coreHandlerProvider);
        // Named first: a temporary inside a co_await that throws may be destroyed twice (GCC 12).
        QCoro::Task<Profile> updating = ProfileExtension::update(profile, coreCheck(core), nullptr, std::move(control));
        const Profile updated = co_await std::move(updating);
        if (live.isLive()) {
            // The entry may have changed during the download (a proxy picked, a label edited) or
            // be gone: the download's results join the entry as it is now, and a deleted
            // profile stays deleted, its file too.
            const std::optional<Profile> entry = ProfilesExt::getProfile(container().read(profilesProvider), updated.id);
            if (!entry) {
                FileExt::safeDelete(appPath().getProfilePath(updated.id));
            } else {
                container().notifier(profilesProvider).put(ProfileExtension::mergeUpdate(*entry, updated));
                // Only the current profile is applied to the core; a new file for another one
                // waits until that profile is selected.
                if (container().read(currentProfileIdProvider) == updated.id)
                    container().notifier(setupActionProvider).applyProfileDebounce();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (live.isLive()) {
        container().notifier(downloadsProvider).finish(downloadKey);
        if (token)
            container().notifier(updatingKeysProvider).stop(key, *token);
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ProfilesAction::autoUpdateProfiles() {
    const LiveToken live = liveToken();
    // The order is taken once; each entry is read again when its turn comes, since earlier
    // downloads take a while: a profile deleted meanwhile is skipped, and one edited meanwhile is
    // judged and stored as it is now, never as the copy taken at the start.
    QList<qint64> ids;
    for (const Profile &profile : container().read(profilesProvider))
        ids << profile.id;
    for (const qint64 id : ids) {
        if (!live.isLive())
            co_return;
        const std::optional<Profile> entry = ProfilesExt::getProfile(container().read(profilesProvider), id);
        if (!entry)
            continue;
        const Profile &profile = *entry;
        const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(profile.autoUpdateDuration);
        // A profile never updated is due at once. Otherwise, with an interval of 60 minutes
        // (3600000 ms) and an update at 10:00, the sum is 11:00: at exactly 11:00 it is not yet
        // due, a millisecond later it is.
        const bool due = !profile.lastUpdateDate || profile.lastUpdateDate->addMSecs(interval.count()) < appClock().now();
        if (!profile.autoUpdate || !due || profile.url.isEmpty())
            continue;
        // Downloads run one at a time, and a failing one is logged so that the profiles after it
        // still get their turn.
        try {
            co_await updateProfile(profile);
        } catch (...) {
            commonPrint().log(compactError(std::current_exception()), LogLevel::warning);
        }
    }
}

// The managed profile is left alone without a notice. For others the database entry goes first,
// then the files, then the selection, so a refused removal stops before anything else is lost.
QCoro::Task<> ProfilesAction::deleteProfile(qint64 profileId) {
    if (isManagedProfile(profileId))
        co_return;
    const LiveToken live = liveToken();
    // A removal the database refuses (a full disk) is shown like a refused write; the profile
    // stays listed and keeps its file.
    std::exception_ptr refused;
    try {
        co_await container().notifier(profilesProvider).del(profileId);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        OptimisticWrites::_reportOptimisticFailure(refused);
        co_return;
    }
    if (!live.isLive())
        co_return;
    co_await clearEffect(profileId);
    // The current id is read after the waits, since another profile may have been selected
    // meanwhile. Only the loss of the current one calls for a replacement.
    if (!live.isLive() || container().read(currentProfileIdProvider) != profileId)
        co_return;
    // The list may still show a reading of the database from before the removal: the removed
    // profile never becomes current again.
    QList<Profile> remaining = container().read(profilesProvider);
    remaining.removeIf([profileId](const Profile &p) { return p.id == profileId; });
    if (!remaining.isEmpty()) {
        container().notifier(currentProfileIdProvider).setValue(remaining.first().id);
        co_return;
    }
    // With no profile left there is nothing to run, so the selection is emptied and the proxy
    // stopped.
    container().notifier(currentProfileIdProvider).setValue(std::nullopt);
    co_await container().notifier(setupActionProvider).setRunning(false);
}

// Errors end in the log and not with the caller, because deleteProfile must still go on to choose
// a new current profile. The core is asked last, so a core that fails to answer does not keep the
// files from being removed.
QCoro::Task<> ProfilesAction::clearEffect(qint64 profileId) {
    try {
        const QString path = appPath().getProfilePath(profileId);
        if (QFileInfo::exists(path))
            FileExt::safeDelete(path, true);
        // "providers/<id>", the parent of the profile's proxy and rule provider folders.
        FileExt::safeDelete(QFileInfo(appPath().getProviderDirPath(profileId, QStringLiteral("proxies"))).path(), true);
        CoreHandler *core = container().read(coreHandlerProvider);
        const QString message = co_await core->clearEffect(profileId);
        if (!message.isEmpty())
            commonPrint().log(message, LogLevel::warning);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        commonPrint().log(QStringLiteral("clearEffect(%1) failed: %2").arg(profileId).arg(compactError(error)),
                          coreFailureLogLevel(error));
    }
}

QCoro::Task<QString> ProfilesAction::validateConfigWithData(QString text) {
    CoreHandler *core = container().read(coreHandlerProvider);
    co_return co_await core->validateConfigWithData(std::move(text));
}

void ProfilesAction::updateCurrentSelectedMap(const QString &groupName, const QString &proxyName) {
    std::optional<Profile> profile = container().read(currentProfileProvider);
    if (!profile)
        return;
    // Picking the proxy that is already stored ends here and spares a write of the profile.
    if (const QString *stored = profile->selectedMap.find(groupName); stored && *stored == proxyName)
        return;
    OrderedMap<QString, QString> selected = profile->selectedMap;
    selected.insert(groupName, proxyName);
    profile->selectedMap = std::move(selected);
    container().notifier(profilesProvider).put(*profile);
}

// An id of 0 in the settings means that no managed profile exists, so 0 itself must never match.
bool ProfilesAction::isManagedProfile(qint64 profileId) const {
    return profileId != 0 && profileId == container().read(appSettingProvider).whmcsManagedProfileId;
}

// Each call takes the present tail as its predecessor and leaves its own future there, with no
// wait in between, so no two calls share a predecessor. If A is running when B and then C arrive,
// B waits for A and C waits for B. An empty address returns before joining the queue.
QCoro::Task<bool> ProfilesAction::syncWhmcsSubscription(QString label, QString url) {
    if (url.isEmpty())
        co_return false;
    const LiveToken live = liveToken();
    SharedFuture<void> previous = _whmcsSyncTail;
    SharedFuture<void> mine;
    _whmcsSyncTail = mine;
    try {
        co_await previous;
    } catch (...) {
        // one failed sync never blocks the next
    }
    std::exception_ptr failure;
    bool synced = false;
    if (live.isLive()) {
        try {
            QCoro::Task<bool> syncing = _syncWhmcsSubscription(url, label);
            synced = co_await std::move(syncing);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Completed after a success, a failure or a discard alike, since the next caller in the queue
    // would otherwise wait for ever. That is why the exception is rethrown only afterwards.
    mine.complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return synced;
}

QCoro::Task<bool> ProfilesAction::_syncWhmcsSubscription(QString url, QString label) {
    const LiveToken live = liveToken();
    QCoro::Task<std::optional<Profile>> looking = _storedManagedProfile();
    const std::optional<Profile> managed = co_await std::move(looking);
    if (!live.isLive())
        co_return false;
    if (managed) {
        // An empty label means that none was given: the stored one is kept and does not count as a
        // change.
        const bool unchanged = managed->url == url && (label.isEmpty() || label == managed->label);
        // updateProfile stores the new address before it downloads, so after a failure the address
        // already looks unchanged. The remembered failed address makes the next sync try again
        // instead of reporting success.
        if (unchanged && _whmcsFailedUrl != url)
            co_return true;
        const Profile changed = managed->copyWith([&](Profile &p) {
            p.url = url;
            if (!label.isEmpty())
                p.label = label;
        });
        // A failed update is shown as a notice and tried again at the next sync.
        auto updating = globalState().safeRun([this, changed] { return updateProfile(changed, true); });
        const bool updated = co_await std::move(updating);
        if (live.isLive())
            _whmcsFailedUrl = updated ? std::nullopt : std::optional<QString>(url);
        co_return updated;
    }
    CoreHandler *core = container().read(coreHandlerProvider);
    std::function<QCoro::Task<Profile>()> download = [url, label, core] {
        return downloadNewProfile(url, core, label);
    };
    auto downloading = globalState().loadingRun(std::move(download), LoadingTag::profiles, addProfileOptions());
    const std::optional<Profile> created = co_await std::move(downloading);
    if (!created || !live.isLive())
        co_return false;
    // The id is recorded before the profile is stored, so the profile already counts as managed
    // when it appears in the list.
    container().notifier(appSettingProvider).update([id = created->id](const AppSettingProps &s) {
        return s.copyWith([id](AppSettingProps &c) { c.whmcsManagedProfileId = id; });
    });
    // Waits for the write, so the next sync in the queue can find the profile in the database even
    // if the list lags behind.
    QCoro::Task<> storing = container().notifier(profilesProvider).putAndWait(*created);
    co_await std::move(storing);
    if (live.isLive() && !container().read(currentProfileIdProvider))
        container().notifier(currentProfileIdProvider).setValue(created->id);
    co_return true;
}

// Falls back to the database when the list lacks the profile, as the list may not show the stored
// entries yet. Taking that for a missing profile would make the sync download a second managed
// one.
QCoro::Task<std::optional<Profile>> ProfilesAction::_storedManagedProfile() {
    const qint64 id = container().read(appSettingProvider).whmcsManagedProfileId;
    if (id == 0)
        co_return std::nullopt;
    const QList<Profile> &profiles = container().read(profilesProvider);
    const auto it = std::find_if(profiles.begin(), profiles.end(), [id](const Profile &p) { return p.id == id; });
    if (it != profiles.end())
        co_return *it;
    DataAccess *access = container().read(dataAccessProvider);
    QCoro::Task<std::optional<Profile>> reading = access->database().profilesDao().queryById(id).get();
    std::optional<Profile> stored = co_await std::move(reading);
    co_return stored;
}

const Cell<std::monostate, ProfilesAction> profilesActionProvider = actionCell<ProfilesAction>("profilesActionProvider");
