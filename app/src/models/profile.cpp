/*
 * Creates profiles and scripts, reads subscription headers, and does lookups, labels and keys over
 * lists the caller passes in. No state is kept here: results come back as new values and the given
 * lists stay unchanged. Lookups scan from the front and return the first entry with the id. The
 * instantiations at the end supply the record code that the header declares extern.
 */
#include "models/profile.h"

#include "common/snowflake.h"
#include "common/string_ext.h"


using namespace std::chrono_literals;

SubscriptionInfo SubscriptionInfo::formHString(const std::optional<QString> &header) {
    if (!header)
        return {};
    OrderedMap<QString, std::optional<qint64>> figures;
    for (const QString &rawPart : header->split(QLatin1Char(';'))) {
        const QString part = rawPart.trimmed();
        const QStringList pieces = part.split(QLatin1Char('='));
        if (pieces.size() < 2)
            continue;
        bool ok = false;
        const qint64 value = pieces.at(1).toLongLong(&ok);
        // For "upload=5; total=9.5" the second figure is stored as absent, since 9.5 is no
        // integer, and figure then turns it into 0. Names match exactly, so "Upload=5" leaves
        // upload at 0.
        figures.insert(pieces.at(0), ok ? std::optional<qint64>(value) : std::nullopt);
    }
    const auto figure = [&](const char *key) { return figures.value(QLatin1String(key)).value_or(0); };
    return {.upload = figure("upload"), .download = figure("download"), .total = figure("total"),
            .expire = figure("expire")};
}

Profile Profile::normal(const std::optional<QString> &label, const QString &url) {
    return Profile{.id = snowflake().id(), .label = label.value_or(QString()), .url = url,
                   .autoUpdateDuration = Duration(24h)};
}

QString ProfileExtension::realLabel(const Profile &profile) {
    const QString label = profile.label.trimmed();
    return label.isEmpty() ? QString::number(profile.id) : label;
}

QString ProfileExtension::updatingKey(const Profile &profile) {
    return QStringLiteral("profile_") + QString::number(profile.id);
}

std::optional<Profile> ProfilesExt::getProfile(const QList<Profile> &profiles, const std::optional<qint64> &id) {
    if (!id)
        return std::nullopt;
    for (const Profile &profile : profiles)
        if (profile.id == *id)
            return profile;
    return std::nullopt;
}

Profile ProfilesExt::optimizeLabel(const QList<Profile> &profiles, const Profile &profile) {
    QString label = profile.label;
    while (true) {
        label = label.trimmed();
        if (label.isEmpty())
            label = QString::number(profile.id);
        // The profile's own id is left out, so saving it again under its current label changes
        // nothing. If others hold "a" and "a(1)", the label " a " is tried as "a", "a(1)" and then
        // "a(2)".
        const bool taken = std::any_of(profiles.begin(), profiles.end(),
                                       [&](const Profile &other) { return other.id != profile.id && other.label == label; });
        if (!taken)
            break;
        label = StringExt::getOverwriteLabel(label);
    }
    return profile.copyWith([&](Profile &p) { p.label = label; });
}

Script Script::create(const QString &label) {
    return Script{.id = snowflake().id(), .label = label, .lastUpdateTime = QDateTime::currentDateTime()};
}

std::optional<Script> ScriptsExt::get(const QList<Script> &scripts, const std::optional<qint64> &id) {
    if (!id)
        return std::nullopt;
    for (const Script &script : scripts)
        if (script.id == *id)
            return script;
    return std::nullopt;
}

// The link's order is not part of the key, so links that differ only in order share one.
QString ProfileRuleLinkExt::key(const ProfileRuleLink &link) {
    QStringList parts;
    if (link.profileId)
        parts << QString::number(*link.profileId);
    parts << QString::number(link.ruleId);
    if (link.scene)
        parts << enumName(*link.scene);
    return parts.join(QLatin1Char('_'));
}

// Without these lines, units that rely on the extern declarations would fail to link.
OSTREL_RECORD_INSTANTIATE(SubscriptionInfo);
OSTREL_RECORD_INSTANTIATE(Profile);
OSTREL_RECORD_INSTANTIATE(Script);
OSTREL_RECORD_INSTANTIATE(ProfileRuleLink);
