/*
 * Downloads, checks and stores profile files, and reads and writes script files.
 * checkAndUpdateAndCopy leads to update, which fetches the URL and reads the headers, and then to
 * saveFile, which has a temporary copy checked before it replaces the profile's file. A failed
 * download, header or check therefore leaves the old file in place. Profiles and scripts are not
 * altered: callers get changed copies and must keep those.
 */
#include "common/profile_ops.h"

#include "common/string_ext.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "common/common_print.h"
#include "common/file_ext.h"
#include "common/request.h"

#include <QFile>
#include <QFileInfo>

namespace {

QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// Only logs a failed deletion: thrown from saveFile's handler it would hide the real error, and
// after a successful save it would report a failure.
void deleteQuietly(const QString &path) {
    try {
        FileExt::safeDelete(path);
    } catch (const std::exception &error) {
        commonPrint().log(QStringLiteral("deleteTempFile failed: ") + compactError(error), LogLevel::warning);
    }
}

// True when the value is several header fields folded into one. Qt joins repeated fields with
// ", "; neither header carries a comma of its own at that place (figures are numbers, and a
// disposition starts with its type).
bool foldedRepeat(const QByteArray &name, const QString &value) {
    if (name == "subscription-userinfo")
        return value.contains(QLatin1Char(','));
    const QStringList parts = StringExt::splitOutsideQuotes(value, QLatin1Char(','));
    // The first part is the header's own value, so the search starts at 1. "attachment, inline"
    // counts as a repeat, but "attachment; filename=a, b.yaml" does not, since "b.yaml" is no
    // disposition type.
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
    // Repeats can arrive as separate values or joined into one, so both forms are tested.
    if (values.size() > 1 || foldedRepeat(name, value))
        throw FormatException(QStringLiteral("More than one value for header ") + QString::fromLatin1(name));
    return value;
}

} // namespace

// Creates an empty file when there is none, so the answered path exists.
QString ProfileExtension::file(const Profile &profile) {
    const QString path = appPath().getProfilePath(profile.id);
    if (!QFileInfo::exists(path))
        FileExt::safeWriteAsBytes(path, {});
    return path;
}

QCoro::Task<Profile> ProfileExtension::saveFile(Profile profile, QByteArray content, ProfileFileCheck check) {
    const QString temp = appPath().tempFilePath();
    FileExt::safeWriteAsBytes(temp, content);
    try {
        // An empty answer from the check means accepted; other text is the reason shown to the
        // user.
        const QString rejection = co_await check(temp);
        if (!rejection.isEmpty())
            throw MessageException(rejection);
        // The checked copy is what replaces the profile's file, in one step.
        FileExt::safeWriteAsBytes(file(profile), readFile(temp));
    } catch (...) {
        deleteQuietly(temp);
        throw;
    }
    deleteQuietly(temp);
    // The date is set only once the new file is in place.
    co_return profile.copyWith([](Profile &p) { p.lastUpdateDate = appClock().now(); });
}

QCoro::Task<Profile> ProfileExtension::update(Profile profile, ProfileFileCheck check, Request *request) {
    // The parameter hides the function of the same name, hence the leading "::".
    Request &requests = request ? *request : ::request();
    const HttpResponse response = co_await requests.getFileResponseForUrl(profile.url);
    // Both headers are read before anything is saved, so a repeated one ends the update early.
    const std::optional<QString> disposition = singleHeader(response, "content-disposition");
    const std::optional<QString> userInfo = singleHeader(response, "subscription-userinfo");

    QString label = profile.label;
    // A blank label falls back to the file name from the header, then to the id: with neither,
    // profile 42 is labelled "42".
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

QCoro::Task<std::optional<Profile>> ProfileExtension::checkAndUpdateAndCopy(Profile profile, ProfileFileCheck check,
                                                                            Request *request) {
    // Asks for the path directly because file() would create the missing file. Absent means
    // nothing was downloaded: the file already exists or the profile has no URL.
    if (QFileInfo::exists(appPath().getProfilePath(profile.id)) || profile.url.isEmpty())
        co_return std::nullopt;
    co_return co_await update(std::move(profile), std::move(check), request);
}

QString ScriptExt::path(const Script &script) { return appPath().getScriptPath(script.id); }

// A missing file gives absent, whereas one that exists but cannot be opened throws.
std::optional<QString> ScriptExt::content(const Script &script) {
    const QString file = path(script);
    if (!QFileInfo::exists(file))
        return std::nullopt;
    return QString::fromUtf8(readFile(file));
}

// Writes first, so a failed write yields no script with a new time.
Script ScriptExt::save(const Script &script, const QString &text) {
    FileExt::safeWriteAsString(path(script), text);
    return script.copyWith([](Script &s) { s.lastUpdateTime = appClock().now(); });
}
