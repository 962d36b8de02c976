/*
 * Backs the forms that add, edit and preview a single profile. Each state object obtains a
 * container at the latest in componentComplete and reaches the stored profiles and the actions
 * through it. The edit state copies the profile when it loads, keeps a new configuration in memory
 * as pending bytes, and writes the form's fields onto the entry as it stands at save time. Its
 * coroutines hold a QPointer to the state, or copies of what they need, because the view can be
 * destroyed while they wait. The preview state builds its text after its component is complete.
 */
#include "ui/views/profiles/profile_form_state.h"

#include "common/app_path.h"
#include "common/async.h"
#include "common/clock.h"
#include "common/common_print.h"
#include "common/date_time_ext.h"
#include "common/file_ext.h"
#include "common/num_ext.h"
#include "l10n/date_time_l10n.h"
#include "profile_and_network/picker.h"
#include "profile_and_network/profile_ops.h"
#include "l10n/app_localizations.h"
#include "models/runtime.h"
#include "providers/actions/profiles_action.h"
#include "providers/actions/setup_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/core_handler.h"
#include "providers/state/database_cells.h"
#include "providers/state/global_state.h"
#include "models/profile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

// Subscriptions are fetched over http or https only, so the forms take nothing else.
bool isWebAddress(const QString &text) {
    const QUrl parsed(text.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty();
}

// Yields nullopt unless the whole trimmed text is a decimal integer that fits 64 bits: " 60 "
// gives 60, while "1.5", "60m" and "" give nothing. intervalError and confirmTask share it, so
// what the field accepts is what gets stored.
std::optional<qint64> parseMinutes(const QString &text) {
    bool ok = false;
    const qint64 minutes = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(minutes) : std::nullopt;
}

std::optional<Profile> profileOf(Container &container, const QString &id) {
    return ProfilesExt::getProfile(container.read(profilesProvider), idFromQml(id));
}

} // namespace

// ---- add ----

AddProfileState::AddProfileState(Container &container, QObject *parent) : QObject(parent), _container(&container) {}

void AddProfileState::componentComplete() {
    // A container passed to the constructor is kept; the lookup from the object serves instances
    // created by QML.
    if (!_container)
        _container = stateContainerOf(this);
}

QString AddProfileState::urlError(const QString &text) {
    const AppLocalizations &l10n = currentAppLocalizations();
    // Blank text is tested first so that it gets the "empty" message rather than the one for a
    // malformed address.
    if (text.trimmed().isEmpty())
        return l10n.emptyTip(QString()).trimmed();
    if (!isWebAddress(text))
        return l10n.urlTip(QString()).trimmed();
    return QString();
}

void AddProfileState::addFromUrl(const QString &url) {
    // The form does not wait: the task is detached, and the name passed along identifies it.
    // Before a container is known the call does nothing.
    if (_container)
        detached(_container->notifier(profilesActionProvider).addProfileFormURL(url), QStringLiteral("addProfileFormURL"));
}

void AddProfileState::addFromFile() {
    if (_container)
        detached(_container->notifier(profilesActionProvider).addProfileFormFile(), QStringLiteral("addProfileFormFile"));
}

void AddProfileState::addFromQrCode() {
    if (_container)
        detached(_container->notifier(profilesActionProvider).addProfileFormQrCode(),
                 QStringLiteral("addProfileFormQrCode"));
}

// ---- edit ----

ProfileFormState::ProfileFormState(Container &container, qint64 profileId, QObject *parent)
    : QObject(parent), _profileId(idToQml(profileId)) {
    // The id must already be set here, since attach loads the profile at once.
    attach(container);
}

ProfileFormState::~ProfileFormState() {
    // Edits may have changed the current profile: it is applied again after the next frame.
    if (_container && _profile)
        _container->notifier(setupActionProvider).autoApplyProfile();
}

void ProfileFormState::componentComplete() {
    if (Container *container = stateContainerOf(this))
        attach(*container);
}

// Both ways of starting the form meet here. The container is stored first because load reads the
// profile through it.
void ProfileFormState::attach(Container &container) {
    _container = &container;
    load();
}

void ProfileFormState::setProfileId(const QString &id) {
    if (_profileId == id)
        return;
    _profileId = id;
    // QML may set the id before componentComplete. Without a container the id is merely
    // remembered, and attach loads it later.
    if (_container)
        load();
    Q_EMIT profileChanged();
}

// Starts the form over from the stored profile. Cached text and pending bytes are dropped, so
// switching to another id discards unsaved edits made for the previous one.
void ProfileFormState::load() {
    _profile = profileOf(*_container, _profileId);
    _fileText.reset();
    _fileData.reset();
    if (_profile) {
        // A missing file shows as empty and of unknown age.
        const QFileInfo info(ProfileExtension::file(*_profile));
        // Three cases stay distinct: an existing file gives its size and date; a missing one gives
        // 0 and an invalid date, so hasFileInfo is still true; an unknown profile gives no values,
        // which makes hasFileInfo false.
        if (info.exists())
            setFileInfo(info.size(), info.lastModified());
        else
            setFileInfo(0, QDateTime());
    } else {
        setFileInfo(std::nullopt, std::nullopt);
    }
    Q_EMIT profileChanged();
    Q_EMIT pendingChanged();
}

QString ProfileFormState::intervalText() const {
    if (!_profile)
        return QString();
    // duration_cast truncates toward zero, so a stored duration of 90 seconds is shown as "1".
    return QString::number(std::chrono::duration_cast<std::chrono::minutes>(_profile->autoUpdateDuration).count());
}

QString ProfileFormState::editorTitle() const {
    if (!_profile)
        return QString();
    return _profile->label.isEmpty() ? idToQml(_profile->id) : _profile->label;
}

QString ProfileFormState::fileSize() const {
    return _fileSize ? TrafficShowExt::show(NumExt::traffic(double(*_fileSize))) : QString();
}

QString ProfileFormState::fileTime() const {
    const AppLocalizations &l10n = currentAppLocalizations();
    // Covers both an unknown profile (no value) and a missing file (a value holding an invalid
    // date).
    if (!_fileModified || !_fileModified->isValid())
        return l10n.unknown();
    return DateTimeExtension::getLastUpdateTimeDesc(*_fileModified, l10n);
}

void ProfileFormState::setFileInfo(std::optional<qint64> size, std::optional<QDateTime> modified) {
    _fileSize = size;
    _fileModified = modified;
    Q_EMIT fileInfoChanged();
}

QString ProfileFormState::nameError(const QString &text) {
    return text.isEmpty() ? currentAppLocalizations().profileNameNullValidationDesc() : QString();
}

QString ProfileFormState::urlError(const QString &text) {
    const AppLocalizations &l10n = currentAppLocalizations();
    if (text.isEmpty())
        return l10n.profileUrlNullValidationDesc();
    return isWebAddress(text) ? QString() : l10n.profileUrlInvalidValidationDesc();
}

QString ProfileFormState::intervalError(const QString &text) {
    const AppLocalizations &l10n = currentAppLocalizations();
    if (text.isEmpty())
        return l10n.profileAutoUpdateIntervalNullValidationDesc();
    return parseMinutes(text) ? QString() : l10n.profileAutoUpdateIntervalInvalidValidationDesc();
}

// Reads the file on the first call and answers from _fileText afterwards. A failed read is not
// cached, so the next call tries again. A missing file is an ordinary case and is not logged;
// other read problems are.
QVariant ProfileFormState::loadFileText() {
    if (!_profile)
        return QVariant();
    if (!_fileText) {
        const FileRead read = FileExt::readRegularFile(appPath().getProfilePath(_profile->id), profileSizeLimit);
        if (!read.ok()) {
            if (read.problem != FileRead::Problem::missing)
                commonPrint().log(QStringLiteral("Cannot read the file of profile %1: %2").arg(_profile->id).arg(read.error),
                                  LogLevel::warning);
            return QVariant();
        }
        _fileText = QString::fromUtf8(read.bytes);
        // fileText shares its notify signal with pending; the text has become available here,
        // while the pending state is unchanged.
        Q_EMIT pendingChanged();
    }
    return *_fileText;
}

void ProfileFormState::takePending(QByteArray bytes) {
    // The size has to be taken before the move, which leaves bytes in an unspecified state.
    const qint64 size = bytes.size();
    _fileData = std::move(bytes);
    // The shown size and age then describe the waiting bytes instead of the file on disk. A form
    // whose profile was not found has no file info and gets none here.
    if (hasFileInfo())
        setFileInfo(size, appClock().now());
    Q_EMIT pendingChanged();
}

void ProfileFormState::acceptEditedText(const QString &text) {
    // Set before takePending, whose pendingChanged also makes bindings read fileText again.
    _fileText = text;
    takePending(text.toUtf8());
}

QCoro::QmlTask ProfileFormState::validateText(const QString &text) {
    return toQmlTask(validateTextTask(text), QStringLiteral("validateConfigWithData"), this);
}

QCoro::Task<QString> ProfileFormState::validateTextTask(QString text) {
    if (!_container)
        co_return QString();
    // The pointer and the text are copied into the lambda so that the check does not touch the
    // form, which may be gone before the verdict arrives.
    Container *container = _container;
    SafeRunOptions options;
    options.silence = false;
    auto checking = globalState().safeRun(
        [container, text] { return container->notifier(profilesActionProvider).validateConfigWithData(text); },
        options);
    const std::optional<QString> verdict = co_await std::move(checking);
    // No verdict means the check itself failed. That becomes "", the same as a valid text, because
    // the failure is reported separately.
    co_return verdict.value_or(QString());
}

QCoro::Task<bool> ProfileFormState::uploadTask() {
    QPointer<ProfileFormState> self(this);
    auto picking = globalState().safeRun([] { return picker().pickerFile(profileSizeLimit); });
    const std::optional<std::optional<PickedFile>> picked = co_await std::move(picking);
    // The outer optional is empty when the run failed, the inner one when no file was picked. The
    // form is tested first, since takePending below changes its members.
    if (!self || !picked || !*picked)
        co_return false;
    takePending((**picked).bytes);
    co_return true;
}

QCoro::QmlTask ProfileFormState::upload() { return toQmlTask(uploadTask(), QStringLiteral("uploadProfileFile"), this); }

// Both the stored and the entered address must be non-empty, and a configuration must be pending.
// An automatic update would fetch from that address, which is why the question matters when the
// user supplies the content.
bool ProfileFormState::asksAutoUpdateOff(const QString &url, bool autoUpdate) const {
    return _fileData && _profile && !_profile->url.isEmpty() && !url.isEmpty() && autoUpdate;
}

QCoro::QmlTask ProfileFormState::confirm(const QString &label, const QString &url, bool autoUpdate,
                                         const QString &intervalText, bool turnAutoUpdateOff) {
    return toQmlTask(confirmTask(label, url, autoUpdate, intervalText, turnAutoUpdateOff),
                     QStringLiteral("saveProfile"), this);
}

QCoro::Task<bool> ProfileFormState::confirmTask(QString label, QString url, bool autoUpdate, QString intervalText,
                                                bool turnAutoUpdateOff) {
    if (!_container || !_profile)
        co_return false;
    // A copy, so that the comparison with the old address and the id below stay fixed even if
    // _profile is reloaded during a wait.
    const Profile old = *_profile;
    // A profile without an address is edited without one: its fields are not shown.
    const bool withUrl = !old.url.isEmpty();
    if (!withUrl)
        url = old.url;
    // Repeats the field checks, so the save does not depend on the view having run them. The
    // interval counts only when there is an address and automatic update is on.
    if (!nameError(label).isEmpty() || (withUrl && !urlError(url).isEmpty())
        || (withUrl && autoUpdate && !intervalError(intervalText).isEmpty()))
        co_return false;
    Profile next = old;
    next.label = label;
    next.url = url;
    next.autoUpdate = autoUpdate;
    // A hidden interval that does not read as a number keeps the stored one.
    if (const std::optional<qint64> minutes = parseMinutes(intervalText))
        next.autoUpdateDuration = std::chrono::duration_cast<Duration>(std::chrono::minutes(*minutes));
    Container *container = _container;
    // The profile may have changed since the form opened (a proxy picked from the tray, an
    // automatic update) or be gone: the form's own fields are stored onto the entry as it is when
    // they are stored, and a deleted profile stays deleted.
    const qint64 id = old.id;
    // Captures next by value at this point, so later changes to next do not reach it. It reads the
    // entry anew on every call and overlays four fields; everything else keeps its current stored
    // value. A result of nullopt means the profile has been deleted.
    auto edited = [id, next](Container &c) -> std::optional<Profile> {
        std::optional<Profile> entry = ProfilesExt::getProfile(c.read(profilesProvider), id);
        if (entry) {
            entry->label = next.label;
            entry->url = next.url;
            entry->autoUpdate = next.autoUpdate;
            entry->autoUpdateDuration = next.autoUpdateDuration;
        }
        return entry;
    };

    if (!_fileData) {
        const std::optional<Profile> now = edited(*container);
        if (!now)
            co_return false;
        // With the address unchanged there is nothing to download and the record is put straight
        // away. Otherwise the edited entry is handed to updateProfile instead.
        if (next.url == old.url) {
            container->notifier(profilesActionProvider).putProfile(*now);
        } else {
            // The new address is downloaded in the background; the form closes at once.
            auto download = [container, edited]() -> QCoro::Task<> {
                auto waiting = sleepFor(appClock(), 300ms);
                co_await std::move(waiting);
                // Applied again after the 300 ms wait, because the entry may have changed or been
                // deleted meanwhile; a deleted one ends the task without a download.
                const std::optional<Profile> current = edited(*container);
                if (!current)
                    co_return;
                auto updating = container->notifier(profilesActionProvider).updateProfile(*current);
                co_await std::move(updating);
            };
            detached(globalState().safeRun(download), QStringLiteral("updateProfile"));
        }
        // True here says that the form may close, not that a started download has succeeded.
        co_return true;
    }

    // Reaches the record only through saved below, since edited copied next before this change.
    if (!next.url.isEmpty() && next.autoUpdate && turnAutoUpdateOff)
        next.autoUpdate = false;
    QPointer<ProfileFormState> self(this);
    CoreHandler *core = container->read(coreHandlerProvider);
    const QByteArray bytes = *_fileData;
    // Owns copies of the profile and the bytes, so the save can finish after the form is
    // destroyed. The core's check is passed into saveFile, which receives the bytes together with
    // it.
    auto save = [next, bytes, core]() -> QCoro::Task<Profile> {
        ProfileFileCheck check = [core](const QString &path) { return core->validateConfig(path); };
        auto saving = ProfileExtension::saveFile(next, bytes, check);
        co_return co_await std::move(saving);
    };
    auto saving = globalState().safeRun(save);
    const std::optional<Profile> saved = co_await std::move(saving);
    // On failure the pending bytes stay in place, so the user can correct them or try again.
    if (!saved)
        co_return false;
    // The save was awaited, so the entry is looked up again. If the profile was deleted meanwhile,
    // the file at its path would belong to no entry and is removed.
    std::optional<Profile> stored = edited(*container);
    if (!stored) {
        FileExt::safeDelete(appPath().getProfilePath(id));
        co_return false;
    }
    // These two come from the save: autoUpdate carries the user's choice to turn it off, and
    // lastUpdateDate the date of the saved profile. The other form fields were already overlaid by
    // edited.
    stored->autoUpdate = saved->autoUpdate;
    stored->lastUpdateDate = saved->lastUpdateDate;
    container->notifier(profilesActionProvider).putProfile(*stored);
    // The record is stored whether or not the form still exists; only the form's own copy and
    // pending state depend on it.
    if (self) {
        _profile = *stored;
        _fileData.reset();
        Q_EMIT pendingChanged();
    }
    co_return true;
}

// ---- preview ----

void ProfilePreviewState::componentComplete() {
    _container = stateContainerOf(this);
    // title is empty until the container is known, so bindings must read it again even though the
    // id did not change.
    Q_EMIT profileIdChanged();
    // Built once, after the first frame.
    QTimer::singleShot(0, this, [this] { detached(build(), QStringLiteral("previewProfile")); });
}

void ProfilePreviewState::setProfileId(const QString &id) {
    if (_profileId == id)
        return;
    _profileId = id;
    Q_EMIT profileIdChanged();
}

QString ProfilePreviewState::title() const {
    if (!_container)
        return QString();
    const std::optional<Profile> profile = profileOf(*_container, _profileId);
    return profile ? ProfileExtension::realLabel(*profile) : QString();
}

// Uses the id held when the timer fires. A later setProfileId updates the title but does not start
// another build.
QCoro::Task<> ProfilePreviewState::build() {
    const std::optional<qint64> id = idFromQml(_profileId);
    if (!_container || !id)
        co_return;
    QPointer<ProfilePreviewState> self(this);
    auto making = _container->notifier(setupActionProvider).getProfileWithId(*id);
    const QString text = co_await std::move(making);
    // The preview may have closed during the wait, so members are touched only after this test.
    if (!self)
        co_return;
    _content = text;
    Q_EMIT contentChanged();
}
