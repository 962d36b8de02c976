#pragma once

// Profiles (a core configuration the user keeps), their subscription figures, override scripts
// and the links that tie rules to profiles.

#include "enum/enum.h"
#include "models/record.h"

// Traffic and expiry figures of a subscription; expire is seconds since the epoch, 0 for none.
struct SubscriptionInfo {
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    qint64 expire = 0;

    // Reads a "subscription-userinfo" header value ("upload=1; download=2; total=3; expire=4").
    // Never fails: missing or unreadable figures are 0, parts without "=" are skipped.
    static SubscriptionInfo formHString(const std::optional<QString> &header);

    OSTREL_RECORD(SubscriptionInfo,
                  OSTREL_FIELD(upload),
                  OSTREL_FIELD(download),
                  OSTREL_FIELD(total),
                  OSTREL_FIELD(expire))
};
OSTREL_RECORD_EXTERN(SubscriptionInfo);

struct Profile {
    qint64 id = 0;
    QString label;
    std::optional<QString> currentGroupName;
    QString url;
    std::optional<QDateTime> lastUpdateDate;
    Duration autoUpdateDuration{0};
    std::optional<SubscriptionInfo> subscriptionInfo;
    bool autoUpdate = true;
    OrderedMap<QString, QString> selectedMap;
    OrderedSet<QString> unfoldSet;
    OverwriteType overwriteType = OverwriteType::standard;
    std::optional<qint64> scriptId;
    std::optional<QString> matchTarget;
    std::optional<qint64> order;

    // A new profile with a fresh id, updated daily.
    static Profile normal(const std::optional<QString> &label = std::nullopt, const QString &url = {});

    OSTREL_RECORD(Profile,
                  OSTREL_FIELD(id).required(),
                  OSTREL_FIELD(label),
                  OSTREL_FIELD(currentGroupName),
                  OSTREL_FIELD(url),
                  OSTREL_FIELD(lastUpdateDate),
                  OSTREL_FIELD(autoUpdateDuration).required(),
                  OSTREL_FIELD(subscriptionInfo),
                  OSTREL_FIELD(autoUpdate),
                  OSTREL_FIELD(selectedMap),
                  OSTREL_FIELD(unfoldSet),
                  OSTREL_FIELD(overwriteType),
                  OSTREL_FIELD(scriptId),
                  OSTREL_FIELD(matchTarget),
                  OSTREL_FIELD(order))
};
OSTREL_RECORD_EXTERN(Profile);

// The largest profile file the client downloads or reads from a picked file.
inline constexpr qint64 profileSizeLimit = 64LL * 1024 * 1024;

namespace ProfileExtension {
// The label without surrounding blanks, or the id when that is empty.
QString realLabel(const Profile &profile);
// "profile_<id>": the key of the profile's updating mark.
QString updatingKey(const Profile &profile);
} // namespace ProfileExtension

namespace ProfilesExt {
std::optional<Profile> getProfile(const QList<Profile> &profiles, const std::optional<qint64> &id);
// A copy of the profile whose label no other profile of the list carries: "a" becomes "a(1)",
// "a(1)" becomes "a(2)" and so on.
Profile optimizeLabel(const QList<Profile> &profiles, const Profile &profile);
} // namespace ProfilesExt

// An override script; its text is the file of the script's id in the scripts directory.
struct Script {
    qint64 id = 0;
    QString label;
    QDateTime lastUpdateTime;

    // A new script with a fresh id, updated now.
    static Script create(const QString &label);

    OSTREL_RECORD(Script,
                  OSTREL_FIELD(id),
                  OSTREL_FIELD(label),
                  OSTREL_FIELD(lastUpdateTime))
};
OSTREL_RECORD_EXTERN(Script);

namespace ScriptsExt {
std::optional<Script> get(const QList<Script> &scripts, const std::optional<qint64> &id);
} // namespace ScriptsExt

// Ties a rule to a profile (or to every profile when profileId is absent) in one role.
struct ProfileRuleLink {
    std::optional<qint64> profileId;
    qint64 ruleId = 0;
    std::optional<RuleScene> scene;
    std::optional<QString> order;

    OSTREL_RECORD(ProfileRuleLink,
                  OSTREL_FIELD(profileId),
                  OSTREL_FIELD(ruleId),
                  OSTREL_FIELD(scene),
                  OSTREL_FIELD(order))
};
OSTREL_RECORD_EXTERN(ProfileRuleLink);

namespace ProfileRuleLinkExt {
// The present parts of profile id, rule id and scene name joined with "_" ("12_34_added").
QString key(const ProfileRuleLink &link);
} // namespace ProfileRuleLinkExt
