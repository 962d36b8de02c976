/*
 * Turns a portal address into an endpoint and posts JSON actions to it, mapping the checked
 * answers to model objects. Both public actions build a body and hand it to call(), which enforces
 * the transport rules, sends the request and sorts failures into config, network or server errors.
 * The client keeps no session: the caller takes the token from the sign-in and passes it to each
 * later fetch. The address is resolved again for every call, so a bad one shows up on use and not
 * on construction. Sample data for display without an account is built separately and needs no
 * network.
 */
#include "profile_and_network/whmcs_client.h"

#include "common/clock.h"

#include <QUrlQuery>

using namespace std::chrono_literals;

// Errors raised before an answer arrives have no status code and print null, for example
// WhmcsException(network, "timed out", statusCode: null).
QString WhmcsException::toString() const {
    return QStringLiteral("WhmcsException(") + enumName(_kind) + QStringLiteral(", \"") + _message
        + QStringLiteral("\", statusCode: ") + (_statusCode ? QString::number(*_statusCode) : QStringLiteral("null"))
        + QLatin1Char(')');
}

namespace {

// Segments stay percent-encoded, so an encoded slash inside one is not mistaken for a separator.
// Empty parts are dropped, which makes "/billing/" and "/billing" give the same list.
QStringList pathSegments(const QUrl &url) {
    return url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Replaces only the path, so scheme, host, port and query stay as they were. Strict mode fits here
// because the segments are already encoded.
QUrl withSegments(QUrl url, const QStringList &segments) {
    url.setPath(QLatin1Char('/') + segments.join(QLatin1Char('/')), QUrl::StrictMode);
    return url;
}

// The text form of the answer's "message": a text as it is, another value as JSON, none as "".
QString messageOf(const std::optional<Json> &answer) {
    // The key is tested first because reading a missing key from a constant JSON object is not
    // allowed.
    if (!answer || !answer->contains("message"))
        return {};
    const Json &message = (*answer)["message"];
    if (message.is_null())
        return {};
    if (message.is_string())
        return QString::fromStdString(message.get<std::string>());
    // A number such as 42 becomes the text "42", and an object becomes its compact JSON.
    return QString::fromStdString(message.dump());
}

// The answer as a map: a JSON object, or nothing for a blank or undecodable body or another value.
std::optional<Json> answerMap(const QByteArray &body) {
    if (body.trimmed().isEmpty())
        return std::nullopt;
    // The last argument turns parse exceptions off. Broken input gives a discarded value, so an
    // HTML error page ends as "no answer" and the caller can still report the status code.
    Json json = Json::parse(body.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

} // namespace

std::optional<QUrl> tryResolveEndpoint(const QString &address) {
    QString text = address.trimmed();
    // The scheme has to be added before parsing, since "portal.example.com:8443" alone would be
    // read with the host name as its scheme.
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    // Strict parsing rejects malformed addresses, such as one with a space in the host, and does
    // not try to repair them.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QStringList segments = pathSegments(url);
    if (!segments.isEmpty() && segments.last().endsWith(QStringLiteral(".php")))
        return url;
    if (!segments.isEmpty() && segments.last() == QLatin1String("login"))
        return url;
    return withSegments(url, segments + QStringList{QStringLiteral("login")});
}

std::optional<QUrl> tryResolveOrderUrl(const QString &address) {
    const std::optional<QUrl> endpoint = tryResolveEndpoint(address);
    if (!endpoint)
        return std::nullopt;
    QStringList segments = pathSegments(*endpoint);
    if (!segments.isEmpty() && (segments.last() == QLatin1String("login") || segments.last().endsWith(QStringLiteral(".php"))))
        segments.removeLast();
    segments << QStringLiteral("order");
    return withSegments(*endpoint, segments);
}

WhmcsClient::WhmcsClient(QString portalAddress, HttpClient *client)
    : _portalAddress(std::move(portalAddress)), _client(client) {}

// The message is left empty, so callers have to recognise an unusable address by its config kind.
QUrl WhmcsClient::endpoint() const {
    const std::optional<QUrl> resolved = tryResolveEndpoint(_portalAddress);
    if (!resolved)
        throw WhmcsException(WhmcsErrorKind::config, QString());
    return *resolved;
}

QCoro::Task<WhmcsLogin> WhmcsClient::login(const QString &email, const QString &password) {
    Json body = Json::object();
    body["action"] = "login";
    // toStdString gives UTF-8, which the JSON writer requires; text in another encoding would make
    // dump() throw.
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    co_return WhmcsLogin::fromJson(co_await call(std::move(body)));
}

// The token stands in for the password, so the password need not be kept after the sign-in.
QCoro::Task<WhmcsServices> WhmcsClient::fetchServices(const QString &token) {
    Json body = Json::object();
    body["action"] = "services";
    body["token"] = token.toStdString();
    body["email"] = "";
    body["password"] = "";
    co_return WhmcsServices::fromJson(co_await call(std::move(body)));
}

// Returns the complete answer object, and only when the status is 2xx and "result" is the text
// "success". The checks run from the outside in: address, transport, status and body shape, then
// the portal's own verdict.
QCoro::Task<Json> WhmcsClient::call(Json body) {
    const QUrl url = endpoint();
    // The body holds a password or a token, so plain http is accepted only when the host is this
    // machine. The test comes before the request is built, so nothing is sent to a refused
    // address.
    if (url.scheme().toLower() == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw WhmcsException(WhmcsErrorKind::config,
                             QStringLiteral("the portal address must use https: ") + redactedUrl(url));

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    request.carriesSecret = true;
    // Unlike subscription downloads, these requests do not follow the user's certificate setting.
    request.certificates = CertificateCheck::always;
    // The three phases add up to 8 + 8 + 20 = 36 seconds for the whole exchange.
    request.timeout = connectTimeout + sendTimeout + receiveTimeout;
    request.idleTimeout = receiveTimeout;
    request.maxBodySize = 8 * 1024 * 1024;
    // Error statuses must come back as responses, because their body may hold the portal's message
    // for the user.
    request.acceptAnyStatus = true;

    HttpResponse response;
    try {
        response = co_await (_client ? *_client : httpClient()).send(std::move(request));
    } catch (const HttpException &error) {
        // Callers need to handle only one exception type, and the kind tells them that no usable
        // response came back.
        throw WhmcsException(WhmcsErrorKind::network, error.message());
    }

    const std::optional<Json> answer = answerMap(response.body);
    const bool ok = response.statusCode >= 200 && response.statusCode < 300;
    // A 200 with an HTML page fails here too, with an empty message and status code 200.
    if (!ok || !answer)
        throw WhmcsException(WhmcsErrorKind::server, messageOf(answer), response.statusCode);
    const Json &result = (*answer)["result"];
    // The portal can refuse a request with a 2xx status, so the status alone does not prove
    // success.
    if (!result.is_string() || result.get<std::string>() != "success")
        throw WhmcsException(WhmcsErrorKind::server, messageOf(answer), response.statusCode);
    co_return *answer;
}

WhmcsServices whmcsSampleServices() {
    // Starting from local midnight keeps the dates free of a time of day, so day differences come
    // out as whole numbers.
    const QDateTime today(appClock().now().toLocalTime().date(), QTime(0, 0), Qt::LocalTime);
    const WhmcsLine hk1{.name = QStringLiteral("hk1"), .address = QStringLiteral("hk1.example.net"), .port = 443,
                        .type = QStringLiteral("none"), .network = QStringLiteral("ws"), .security = QStringLiteral("tls"),
                        .host = QStringLiteral("hk1.example.net"), .path = QStringLiteral("/ws")};
    const WhmcsLine jp1{.name = QStringLiteral("jp1"), .address = QStringLiteral("jp1.example.net"), .port = 8443,
                        .type = QStringLiteral("http"), .network = QStringLiteral("ws"), .security = QStringLiteral("tls"),
                        .host = QStringLiteral("jp1.example.net"), .path = QStringLiteral("/ray")};
    const WhmcsLine sg1{.name = QStringLiteral("sg1"), .address = QStringLiteral("sg1.example.net"), .port = 8080,
                        .type = QStringLiteral("none"), .network = QStringLiteral("tcp"), .security = QStringLiteral("none")};
    const WhmcsLine us1{.name = QStringLiteral("us1"), .address = QStringLiteral("us1.example.net"), .port = 443,
                        .type = QStringLiteral("none"), .network = QStringLiteral("tcp"), .security = QStringLiteral("tls")};
    const WhmcsLine us2{.name = QStringLiteral("us2"), .address = QStringLiteral("us2.example.net"), .port = 2053,
                        .type = QStringLiteral("none"), .network = QStringLiteral("grpc"), .security = QStringLiteral("tls")};

    // Fills in the fields the samples have in common. Day counts are relative to today: 31 and 29
    // mean registered 31 days ago and due in 29 days.
    auto service = [&](qint64 id, const char *product, const char *cycle, double amount, int registeredDaysAgo,
                       int dueInDays, WhmcsTraffic traffic) {
        return WhmcsService{.id = id,
                            .productName = QString::fromUtf8(product),
                            .groupName = QStringLiteral("Proxy"),
                            .serverType = QStringLiteral("v2raysocks"),
                            .status = QStringLiteral("Active"),
                            .billingCycle = QString::fromUtf8(cycle),
                            .amount = amount,
                            .currency = QStringLiteral("CNY"),
                            .regDate = today.addDays(-registeredDaysAgo),
                            .nextDueDate = today.addDays(dueInDays),
                            .traffic = traffic};
    };

    // Uses 50 GiB of 200 GiB, a quarter of the allowance.
    WhmcsService first = service(1001, "V2RaySocks Proxy 200G", "Monthly", 9.9, 31, 29,
                                 {.used = 53687091200, .limit = 214748364800, .enabled = true, .limitKnown = true});
    first.uuid = QStringLiteral("C3B7E2A4-1D6C-4B8E-A5C2-E4D1B6C3A7E8");
    first.username = QStringLiteral("demo-user-1001");
    first.password = QStringLiteral("Xmpl-Word-4826");
    first.subscriptionUrl =
        QStringLiteral("https://portal.example.com/modules/servers/v2raysocks/osubscribe.php?sid=1001&token=qaxu");
    first.lines = {hk1, jp1, sg1};

    // Uses 48 GiB of 50 GiB, or 96 percent, and is due in four days, which gives a nearly
    // exhausted service.
    WhmcsService second = service(1002, "V2RaySocks Proxy 50G", "Monthly", 3.5, 26, 4,
                                  {.used = 51539607552, .limit = 53687091200, .enabled = true, .limitKnown = true});
    second.uuid = QStringLiteral("B2E6C4D8-3A7E-4D2B-8E3D-A6C2E7B4D1F5");
    second.username = QStringLiteral("demo-user-1002");
    second.lines = {us1, us2};

    // Shows the case without a known limit: limitKnown is false, so the 0 must not be read as an
    // allowance of zero bytes. It also has no lines.
    const WhmcsService third = service(1003, "V2RaySocks Unmetered", "Annually", 199.0, 12, 180,
                                       {.used = 2147483648, .limit = 0, .enabled = true, .limitKnown = false});

    return WhmcsServices{.account = WhmcsAccount{.id = 1,
                                                 .email = QStringLiteral("demo@example.com"),
                                                 .name = QStringLiteral("Demo User"),
                                                 .status = QStringLiteral("Active")},
                         .services = {first, second, third}};
}
