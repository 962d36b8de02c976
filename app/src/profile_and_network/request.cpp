/*
 * Sends downloads, public-IP lookups and release checks through one HTTP client and turns the
 * answers into typed results. Downloads share one request builder and pass their errors on after
 * logging them, while the two lookups turn failures into a result without data. The IP lookup
 * starts one coroutine per service, and these coroutines share a counter and a future that the
 * caller waits on. The release check depends on the version comparison, and the header parser
 * works on its own.
 */
#include "profile_and_network/request.h"

#include "common/string_ext.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/shared_future.h"
#include "models/profile.h"

#include <QRegularExpression>
#include <QSysInfo>

using namespace std::chrono_literals;

#ifndef OSTREL_APP_VERSION
// With this fallback, a release such as 0.0.1 already counts as newer than the running build.
#define OSTREL_APP_VERSION "0.0.0"
#endif

// The release service is chosen when the application is packaged (cmake -DOSTREL_RELEASE_URL=...).
#ifndef OSTREL_RELEASE_URL
#define OSTREL_RELEASE_URL "https://releases.kyv.invalid/latest"
#endif

namespace {

// The latest-release record of the application's release service.
const QString defaultReleaseUrl = QStringLiteral(OSTREL_RELEASE_URL);

// Downloads are capped by the same limit as profile files, so a body that is too large is stopped
// while downloading.
constexpr qint64 downloadBodyLimit = profileSizeLimit;
constexpr qint64 lookupBodyLimit = 64LL * 1024;
constexpr qint64 releaseBodyLimit = 4LL * 1024 * 1024;

// Any status is accepted here because the callers test for 200 themselves and treat other codes as
// "no data". Callers must still set the time limit and the body limit.
HttpRequest lookupRequest(const QUrl &url) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", browserUserAgent.toUtf8()}, {"Accept", "application/json"}};
    request.acceptAnyStatus = true;
    return request;
}

} // namespace

// Each address is paired with the reader for its JSON layout. A reader that throws makes only its
// own lookup fail, and the race goes on with the others.
QList<IpService> defaultIpServices() {
    return {
        {QUrl(QStringLiteral("https://ipwho.is/")), &IpInfo::fromIpCountryCodeJson},
        {QUrl(QStringLiteral("https://api.myip.com/")), &IpInfo::fromIpCcJson},
        {QUrl(QStringLiteral("https://ipapi.co/json")), &IpInfo::fromIpCountryCodeJson},
        {QUrl(QStringLiteral("https://ident.me/json")), &IpInfo::fromIpCcJson},
        {QUrl(QStringLiteral("http://ip-api.com/json")), &IpInfo::fromQueryCountryCodeJson},
        {QUrl(QStringLiteral("https://api.ip.sb/geoip")), &IpInfo::fromIpCountryCodeJson},
        {QUrl(QStringLiteral("https://ipinfo.io/json")), &IpInfo::fromIpCountryJson},
    };
}

QString packageVersion() { return QStringLiteral(OSTREL_APP_VERSION); }

QString platformName() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    // On other systems the kernel's own name is used, so the user agent still ends with a
    // platform.
    return QSysInfo::kernelType();
#endif
}

// Version 1.2.3 on Linux gives "Kyv/v1.2.3 OstrelCore Platform/linux".
QString defaultUserAgent(const QString &version) {
    return QStringLiteral("Kyv/v") + version + QStringLiteral(" OstrelCore Platform/") + platformName();
}

// Empty settings are filled in once here, so later code can use releaseUrl and version without
// checking them. The client may be null, which selects the process-wide one at each use, and a
// given client must outlive this object.
Request::Request(RequestSettings settings, HttpClient *client) : _settings(std::move(settings)), _client(client) {
    if (_settings.releaseUrl.isEmpty())
        _settings.releaseUrl = QUrl(defaultReleaseUrl);
    if (_settings.version.isEmpty())
        _settings.version = packageVersion();
}

// The callback is asked on each call, so a changed setting applies to the next download. A missing
// callback and an empty answer both lead to the default agent.
QString Request::userAgent() const {
    const QString ua = _settings.userAgent ? _settings.userAgent() : QString();
    return ua.isEmpty() ? defaultUserAgent(_settings.version) : ua;
}

namespace {

// Subscription and editor downloads: the user's agent, the certificate setting, long limits.
HttpRequest downloadRequest(const QString &url, const QString &userAgent, DownloadControl control) {
    HttpRequest request;
    request.cancel = std::move(control.cancel);
    request.onProgress = std::move(control.onProgress);
    request.url = QUrl(url);
    request.headers = {{"User-Agent", userAgent.toUtf8()}};
    request.certificates = CertificateCheck::bySetting;
    // The whole transfer may take two minutes, but 30 seconds of silence end it sooner.
    request.timeout = 120s;
    request.idleTimeout = 30s;
    request.maxBodySize = downloadBodyLimit;
    return request;
}

} // namespace

QCoro::Task<HttpResponse> Request::getFileResponseForUrl(const QString &url, DownloadControl control) {
    HttpRequest request = downloadRequest(url, userAgent(), std::move(control));
    try {
        co_return co_await client().send(std::move(request));
    } catch (const std::exception &error) {
        // The error is logged and then thrown on unchanged, so callers still see its original
        // type.
        commonPrint().log(QStringLiteral("getFileResponseForUrl error ") + compactError(error), LogLevel::warning);
        throw;
    }
}

QCoro::Task<TextResponse> Request::getTextResponseForUrl(const QString &url, DownloadControl control) {
    HttpRequest request = downloadRequest(url, userAgent(), std::move(control));
    try {
        HttpResponse response = co_await client().send(std::move(request));
        // The body is decoded as UTF-8 whatever character set the headers name. Invalid bytes
        // become replacement characters and do not cause a failure.
        co_return TextResponse{.statusCode = response.statusCode,
                               .headers = std::move(response.headers),
                               .data = QString::fromUtf8(response.body)};
    } catch (const std::exception &error) {
        commonPrint().log(QStringLiteral("getTextResponseForUrl error ") + compactError(error), LogLevel::warning);
        throw;
    }
}

namespace {

// State shared by the lookups of one race. It is held by shared_ptr because slower lookups may
// still be running after checkIp has returned.
struct IpRace {
    SharedFuture<Result<IpInfo>> result;
    int failures = 0;
    int services = 0;

    // Only the last failure completes the race: with seven services the first six merely count,
    // and the seventh gives a success without data. A lookup must call this at most once, or the
    // race would end while others are still trying.
    void fail() {
        if (++failures >= services)
            result.complete(Result<IpInfo>{.type = ResultType::success});
    }
};

// Runs detached, so the service, the token and the race are taken by value and stay alive in the
// coroutine. Every path out either completes the result or counts one failure, since otherwise
// checkIp could wait forever.
QCoro::Task<> lookupIp(HttpClient &client, IpService service, CancelToken token, std::shared_ptr<IpRace> race) {
    HttpRequest request = lookupRequest(service.url);
    request.timeout = 10s;
    request.maxBodySize = lookupBodyLimit;
    request.cancel = token;
    try {
        const HttpResponse response = co_await client.send(std::move(request));
        if (response.statusCode != 200 || response.body.isEmpty()) {
            commonPrint().log(QStringLiteral("checkIp data empty"));
            race->fail();
            co_return;
        }
        const Json json = Json::parse(response.body.toStdString());
        // The reader runs inside the try block, so an answer with unexpected fields counts as a
        // failed service and does not win the race.
        race->result.complete(Result<IpInfo>::success(service.reader(json)));
    } catch (const HttpException &error) {
        // A cancellation ends the whole race at once and is not counted as a failure. Lookups
        // cancelled after a win also come through here, when the result is already set.
        if (error.kind() == HttpFailureKind::cancelled) {
            race->result.complete(Result<IpInfo>::error(QStringLiteral("cancelled")));
            co_return;
        }
        commonPrint().log(QStringLiteral("checkIp error ") + error.toString(), LogLevel::warning);
        race->fail();
    } catch (const std::exception &error) {
        commonPrint().log(QStringLiteral("checkIp error ") + compactError(error), LogLevel::warning);
        race->fail();
    }
}

} // namespace

QCoro::Task<Result<IpInfo>> Request::checkIp(CancelToken cancelToken) {
    auto race = std::make_shared<IpRace>();
    // The count must be set before the first lookup starts. With 0 here, a lookup that failed at
    // once would satisfy 1 >= 0 and end the race.
    race->services = static_cast<int>(_settings.ipServices.size());
    // Without services nobody would ever complete the future, so the answer is given here.
    if (race->services == 0)
        co_return Result<IpInfo>{.type = ResultType::success};
    for (const IpService &service : _settings.ipServices)
        detached(lookupIp(client(), service, cancelToken, race), QStringLiteral("checkIp"));
    Result<IpInfo> result = co_await race->result;
    // The first answer decides; the others stop.
    cancelToken.cancel();
    co_return result;
}

QCoro::Task<std::optional<Json>> Request::checkForUpdate() {
    try {
        HttpRequest request = lookupRequest(_settings.releaseUrl);
        request.timeout = 30s;
        request.maxBodySize = releaseBodyLimit;
        const HttpResponse response = co_await client().send(std::move(request));
        if (response.statusCode != 200)
            co_return std::nullopt;
        Json record = Json::parse(response.body.toStdString());
        if (!record.is_object() || !record.contains("tag_name") || !record["tag_name"].is_string())
            throw FormatException(QStringLiteral("release record without a tag_name text"));
        // A tag such as "v1.4.0" becomes "1.4.0", because compareVersions accepts only numbers
        // between the dots.
        const QString tag = QString::fromStdString(record["tag_name"].get<std::string>()).remove(QLatin1Char('v'));
        // Equal and older releases are not reported. A tag like "1.4.0-beta" makes the comparison
        // throw, which ends in the catch below as an absent result.
        if (compareVersions(tag, _settings.version) > 0)
            co_return record;
        co_return std::nullopt;
    } catch (const std::exception &error) {
        commonPrint().log(QStringLiteral("checkForUpdate failed"), LogLevel::warning);
        co_return std::nullopt;
    }
}

Request &request() {
    static Request instance;
    return instance;
}

namespace {

// Removes surrounding quotes and resolves backslash escapes, so "a\"b" in quotes gives a"b. Text
// without quotes is only trimmed.
QString unquote(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
        QString out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            // The bound keeps a backslash just before the closing quote as an ordinary character,
            // so the closing quote is never taken into the name.
            if (value[i] == QLatin1Char('\\') && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

} // namespace

std::optional<QString> getFileNameForDisposition(const std::optional<QString> &header) {
    if (!header)
        return std::nullopt;
    // Splitting outside quotes keeps a name such as "a;b.yaml" in one piece.
    const QStringList parts = StringExt::splitOutsideQuotes(*header, QLatin1Char(';'));
    std::optional<QString> plain;
    std::optional<QString> extended;
    // The first part is the disposition type itself.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString name = parts[i].left(equals).trimmed().toLower();
        const QString value = unquote(parts[i].mid(equals + 1));
        // The first occurrence of each parameter wins, and later duplicates are ignored.
        if (name == QLatin1String("filename*") && !extended)
            extended = value;
        else if (name == QLatin1String("filename") && !plain)
            plain = value;
    }
    if (extended) {
        // UTF-8''my%20list.yaml splits into "UTF-8" and "my%20list.yaml", which decodes to "my
        // list.yaml". A value without two adjacent apostrophes falls back to the plain name.
        const QStringList pieces = extended->split(QStringLiteral("''"));
        if (pieces.size() >= 2)
            return QUrl::fromPercentEncoding(pieces[1].toUtf8());
    }
    return plain;
}

// Numbers are compared as integers from left to right, so 1.10.0 is newer than 1.9.9. The build
// decides only when all three are equal: 1.2.0+5 is newer than 1.2, whose build is 0.
int compareVersions(const QString &a, const QString &b) {
    struct Parsed {
        qint64 numbers[3] = {0, 0, 0};
        qint64 build = 0;
    };
    auto number = [](const QString &text, const QString &whole) {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, 10);
        if (!ok)
            throw FormatException(QStringLiteral("invalid version"), whole);
        return value;
    };
    auto parse = [&](const QString &text) {
        Parsed parsed;
        const qsizetype plus = text.indexOf(QLatin1Char('+'));
        const QStringList parts = (plus < 0 ? text : text.left(plus)).split(QLatin1Char('.'));
        // Parts after the third are ignored, and absent ones keep their 0. An empty text still
        // yields one empty part, which number() rejects.
        for (int i = 0; i < 3 && i < parts.size(); ++i)
            parsed.numbers[i] = number(parts[i], text);
        if (plus >= 0)
            parsed.build = number(text.mid(plus + 1), text);
        return parsed;
    };
    const Parsed left = parse(a);
    const Parsed right = parse(b);
    for (int i = 0; i < 3; ++i) {
        if (left.numbers[i] != right.numbers[i])
            return left.numbers[i] < right.numbers[i] ? -1 : 1;
    }
    if (left.build != right.build)
        return left.build < right.build ? -1 : 1;
    return 0;
}
