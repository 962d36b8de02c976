#include "profile_and_network/profile_ops.h"

#include "common/string_ext.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "common/common_print.h"
#include "common/file_ext.h"
#include "profile_and_network/request.h"

#include <QFileInfo>
#include <QSet>

namespace {

void deleteQuietly(const QString &path) {
    try {
        FileExt::safeDelete(path);
    } catch (const std::exception &error) {
        commonPrint().log(QStringLiteral("deleteTempFile failed: ") + compactError(error), LogLevel::warning);
    }
}

// The keys of one "subscription-userinfo" value ("upload=1; total=3" gives upload and total).
QSet<QString> userInfoKeys(const QString &value) {
    QSet<QString> keys;
    for (const QString &part : value.split(QLatin1Char(';'))) {
        const QString key = part.section(QLatin1Char('='), 0, 0).trimmed();
        if (part.contains(QLatin1Char('=')) && !key.isEmpty())
            keys.insert(key);
    }
    return keys;
}

// True when the value is several header fields folded into one: Qt's reply hands over repeated
// fields joined with ", " and keeps no list of the fields as received. A disposition does not
// start a second value with its type by chance. User info may carry a comma inside one value
// ("upload=1, download=2"), so only a key that comes back after such a join marks a repeat;
// the fields a server sends twice carry the same figures.
bool foldedRepeat(const QByteArray &name, const QString &value) {
    if (name == "subscription-userinfo") {
        QSet<QString> seen;
        for (const QString &segment : value.split(QStringLiteral(", "))) {
            const QSet<QString> keys = userInfoKeys(segment);
            for (const QString &key : keys) {
                if (seen.contains(key))
                    return true;
            }
            seen.unite(keys);
        }
        return false;
    }
    const QStringList parts = StringExt::splitOutsideQuotes(value, QLatin1Char(','));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString type = parts[i].section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        if (type == QLatin1String("attachment") || type == QLatin1String("inline") || type == QLatin1String("form-data"))
            return true;
    }
    return false;
}

// The single value of a response header, absent when missing; fails when it appears more than once.
std::optional<QString> singleHeader(const HttpResponse &response, const QByteArray &name) {
    const QList<QByteArray> values = response.headerValues(name);
    if (values.isEmpty())
        return std::nullopt;
    const QString value = QString::fromUtf8(values.first());
    if (values.size() > 1 || foldedRepeat(name, value))
        throw FormatException(QStringLiteral("More than one value for header ") + QString::fromLatin1(name));
    return value;
}

} // namespace

QString ProfileExtension::file(const Profile &profile) { return appPath().getProfilePath(profile.id); }

QCoro::Task<Profile> ProfileExtension::saveFile(Profile profile, QByteArray content, ProfileFileCheck check) {
    const QString temp = appPath().tempFilePath();
    FileExt::safeWriteAsBytes(temp, content);
    try {
        const QString rejection = co_await check(temp);
        if (!rejection.isEmpty())
            throw MessageException(rejection);
        // The checked copy is what replaces the profile's file, in one step; a profile without a
        // file gets none when the write fails (no empty file stands in for it).
        FileExt::safeWriteAsBytes(appPath().getProfilePath(profile.id), FileExt::readBytes(temp, profileSizeLimit));
    } catch (...) {
        deleteQuietly(temp);
        throw;
    }
    deleteQuietly(temp);
    co_return profile.copyWith([](Profile &p) { p.lastUpdateDate = appClock().now(); });
}

QCoro::Task<Profile> ProfileExtension::update(Profile profile, ProfileFileCheck check, Request *request,
                                              DownloadControl control) {
    Request &requests = request ? *request : ::request();
    const HttpResponse response = co_await requests.getFileResponseForUrl(profile.url, std::move(control));
    const std::optional<QString> disposition = singleHeader(response, "content-disposition");
    const std::optional<QString> userInfo = singleHeader(response, "subscription-userinfo");

    QString label = profile.label;
    if (label.trimmed().isEmpty())
        label = getFileNameForDisposition(disposition).value_or(QString());
    if (label.trimmed().isEmpty())
        label = QString::number(profile.id);

    const Profile updated = profile.copyWith([&](Profile &p) {
        p.label = label.trimmed();
        p.subscriptionInfo = SubscriptionInfo::formHString(userInfo);
    });
    co_return co_await saveFile(updated, response.body, std::move(check));
}

Profile ProfileExtension::mergeUpdate(const Profile &entry, const Profile &updated) {
    return entry.copyWith([&](Profile &p) {
        if (p.label.trimmed().isEmpty())
            p.label = updated.label;
        p.subscriptionInfo = updated.subscriptionInfo;
        p.lastUpdateDate = updated.lastUpdateDate;
    });
}

QCoro::Task<std::optional<Profile>> ProfileExtension::checkAndUpdateAndCopy(Profile profile, ProfileFileCheck check,
                                                                            Request *request) {
    if (QFileInfo::exists(appPath().getProfilePath(profile.id)) || profile.url.isEmpty())
        co_return std::nullopt;
    // The task is made before it is awaited, with every argument named: GCC 12 destroys a
    // defaulted argument's temporary twice when the call stands inside a co_await expression, which
    // released the download's cancel token once too often and broke the heap.
    QCoro::Task<Profile> updating = update(std::move(profile), std::move(check), request, DownloadControl{});
    co_return co_await std::move(updating);
}

QString ScriptExt::path(const Script &script) { return appPath().getScriptPath(script.id); }

std::optional<QString> ScriptExt::content(const Script &script) {
    const std::optional<QByteArray> bytes = FileExt::readBytesIfPresent(path(script), sizeLimit);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

Script ScriptExt::save(const Script &script, const QString &text) {
    FileExt::safeWriteAsString(path(script), text);
    return script.copyWith([](Script &s) { s.lastUpdateTime = appClock().now(); });
}
