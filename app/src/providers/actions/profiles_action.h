#pragma once

// The user's profiles: adding one from a subscription address, a file or a QR code in a picture,
// storing, updating (by hand or when due), deleting with what the profile left behind, checking
// configuration text through the core, and keeping the current profile's proxy selection.

#include "models/profile.h"
#include "providers/cells.h"

class ProfilesAction : public Action {
public:
    ProfilesAction();

    // Downloads a new profile. Only http and https addresses are fetched; anything else fails
    // (shown under the add-profile title) before any request. Nothing is stored on failure.
    QCoro::Task<> addProfileFormURL(QString url);
    // A new profile from a picked file, stored only when the core accepts it.
    QCoro::Task<> addProfileFormFile();
    // Adds from the address in the QR code of a picked picture; does not wait for the add.
    QCoro::Task<> addProfileFormQrCode();
    // Stores the profile; the first profile becomes the current one.
    void putProfile(const Profile &profile);
    // Downloads the profile again; the received profile is stored first, so a failed download
    // loses none of its changes. With showLoading the profile shows as updating meanwhile. The
    // failure reaches the caller.
    QCoro::Task<> updateProfile(Profile profile, bool showLoading = false);
    // Updates, one after another, every profile with automatic update on, an address and a due
    // update time; a failure is logged and the next profile is tried.
    QCoro::Task<> autoUpdateProfiles();
    // Removes the profile and what it left behind; the current profile moves to the first one
    // left, or the proxy stops when none is left. Removing the list entry may fail.
    QCoro::Task<> deleteProfile(qint64 profileId);
    // Removes the profile's file and provider folder and lets the core forget it; failures are
    // only logged.
    QCoro::Task<> clearEffect(qint64 profileId);
    // The core's verdict on configuration text: empty when valid.
    QCoro::Task<QString> validateConfigWithData(QString text);
    // Stores a selection in the current profile; the selection already stored writes nothing.
    void updateCurrentSelectedMap(const QString &groupName, const QString &proxyName);

    // Whether the profile is the billing-managed one (never for id 0).
    bool isManagedProfile(qint64 profileId) const;
    // Creates or updates the billing-managed profile from the plan's subscription address; syncs
    // run one after another. False for an empty address or when the profile could not be
    // created or updated (reported by the loading or safe run), so the next sync tries again.
    QCoro::Task<bool> syncWhmcsSubscription(QString label, QString url);
    QCoro::Task<bool> _syncWhmcsSubscription(QString url, QString label);
    // The managed profile from the list, else from the database; none without one.
    QCoro::Task<std::optional<Profile>> _storedManagedProfile();

private:
    // Completes when the last billing sync queued has ended, however it ended.
    SharedFuture<void> _whmcsSyncTail;
    // The address whose update of the managed profile failed last: the stored profile already
    // carries it (an update stores the profile before downloading), yet it was never downloaded.
    std::optional<QString> _whmcsFailedUrl;
};
extern const Cell<std::monostate, ProfilesAction> profilesActionProvider;
