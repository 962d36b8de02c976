#pragma once

// The application's requests on top of the HTTP client: subscription and text downloads, the
// public-IP lookup that races several services, and the release check.

#include "common/cancel_token.h"
#include "common/download_control.h"
#include "profile_and_network/http_client.h"
#include "common/json.h"
#include "models/runtime.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The desktop-browser user agent of the lookups (IP check and release check).
inline constexpr QStringView browserUserAgent =
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// One public-IP service: where to ask and how to read its JSON answer.
struct IpService {
    QUrl url;
    std::function<IpInfo(const Json &)> reader;
};

// The seven public-IP services, in race order.
QList<IpService> defaultIpServices();

// Where the lookups go and who the application is. The defaults are the built-in services and the
// running version; tests and builds point them elsewhere.
struct RequestSettings {
    QList<IpService> ipServices = defaultIpServices();
    // The release service's latest-release record (a JSON object with "tag_name" and "body").
    QUrl releaseUrl;
    // The running version, compared with the release's tag.
    QString version;
    // The application's user agent for downloads, asked for each request (the global user-agent
    // setting can change); the default user agent when empty.
    std::function<QString()> userAgent;
};

// A downloaded text.
struct TextResponse {
    int statusCode = 0;
    HttpHeaderList headers;
    QString data;
};

class Request {
public:
    explicit Request(RequestSettings settings = {}, HttpClient *client = nullptr);

    const RequestSettings &settings() const { return _settings; }
    void setUserAgent(std::function<QString()> userAgent) { _settings.userAgent = std::move(userAgent); }

    // GET with the application's user agent, following the certificate setting. Failures are
    // logged and passed on.
    QCoro::Task<HttpResponse> getFileResponseForUrl(const QString &url, DownloadControl control = {});
    QCoro::Task<TextResponse> getTextResponseForUrl(const QString &url, DownloadControl control = {});

    // The first public-IP service to answer with data wins and the rest are cancelled. Never
    // fails: when every service fails the result is a success without data; a cancelled lookup
    // gives the error result "cancelled".
    QCoro::Task<Result<IpInfo>> checkIp(CancelToken cancelToken = {});

    // The latest-release record when it is newer than the running version; absent otherwise or
    // when the check fails ("checkForUpdate failed" is logged).
    QCoro::Task<std::optional<Json>> checkForUpdate();

private:
    HttpClient &client() const { return _client ? *_client : httpClient(); }
    QString userAgent() const;

    RequestSettings _settings;
    HttpClient *_client;
};

// The process-wide requests, made on first use.
Request &request();

// The file name of a "content-disposition" value: the percent-decoded "filename*" (after its
// character set), else "filename", else absent.
std::optional<QString> getFileNameForDisposition(const std::optional<QString> &header);

// Compares "major.minor.patch+build" versions: negative, 0 or positive. A missing minor, patch or
// build counts as 0. Fails with FormatException when a part is not a number.
int compareVersions(const QString &a, const QString &b);

// The default user agent: "Kyv/v<version> OstrelCore Platform/<platform>".
QString defaultUserAgent(const QString &version);
// The operating system the client runs on, as the user agent names it: "linux", "macos", "windows".
QString platformName();

// The version this application was built as.
QString packageVersion();

namespace PackageInfoExtension {
inline QString ua() { return defaultUserAgent(packageVersion()); }
} // namespace PackageInfoExtension
