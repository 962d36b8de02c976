#pragma once

// A local billing portal speaking the portal's JSON API over loopback: sign-in by e-mail and
// password, services by token, and the plans' subscriptions. Shared by the session tests and the
// billing page tests.

#include "common/json.h"

#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QStringList>

struct Account {
    QString password;
    Json services;
};

// The portal: accounts by e-mail, tokens handed out by sign-in; a token the portal forgot answers
// 401. Requests are recorded as "login <email>" and "services <token>".
class Portal {
public:
    QHash<QString, Account> accounts;
    QHash<QString, QString> tokens; // token -> e-mail
    QStringList requests;
    int failServices = 0; // status of the next services answers while non-zero
    QHash<QString, QByteArray> subscriptions; // path -> body; a missing path answers 404
    QStringList downloads;

    Portal() {
        _server.route(QStringLiteral("/portal/login"), QHttpServerRequest::Method::Post,
                      [this](const QHttpServerRequest &request) { return answer(Json::parse(request.body().toStdString())); });
        _server.route(QStringLiteral("/sub/<arg>"), [this](const QString &name) {
            downloads << name;
            if (!subscriptions.contains(name))
                return QHttpServerResponse("text/plain", "gone", QHttpServerResponse::StatusCode::NotFound);
            return QHttpServerResponse("text/yaml", subscriptions.value(name));
        });
        _port = _server.listen(QHostAddress::LocalHost, 0);
    }
    QString address() const { return QStringLiteral("http://localhost:%1/portal").arg(_port); }
    QString subscription(const QString &name) const { return QStringLiteral("http://127.0.0.1:%1/sub/%2").arg(_port).arg(name); }

private:
    static QHttpServerResponse json(const Json &body, QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok) {
        return QHttpServerResponse("application/json", QByteArray::fromStdString(body.dump()), status);
    }
    QHttpServerResponse answer(const Json &body) {
        const QString email = QString::fromStdString(body.value("email", ""));
        if (body["action"] == "login") {
            requests << QStringLiteral("login ") + email;
            if (!accounts.contains(email) || accounts[email].password != QString::fromStdString(body.value("password", "")))
                return json({{"result", "error"}, {"message", "Invalid login"}});
            const QString token = QStringLiteral("tok-%1").arg(tokens.size() + 1);
            tokens.insert(token, email);
            return json({{"result", "success"},
                         {"token", token.toStdString()},
                         {"account", {{"id", 7}, {"email", email.toStdString()}, {"name", "Client"}, {"status", "Active"}}}});
        }
        const QString token = QString::fromStdString(body.value("token", ""));
        requests << QStringLiteral("services ") + token;
        if (failServices)
            return json({{"result", "error"}, {"message", "Portal down"}}, QHttpServerResponse::StatusCode(failServices));
        if (!tokens.contains(token))
            return json({{"result", "error"}, {"message", "Token expired"}}, QHttpServerResponse::StatusCode::Unauthorized);
        return json({{"result", "success"}, {"services", accounts[tokens[token]].services}});
    }

    QHttpServer _server;
    quint16 _port = 0;
};

inline Json service(qint64 id, const QString &name, const QString &status, const QString &url = {}) {
    return {{"id", id}, {"productName", name.toStdString()}, {"status", status.toStdString()},
            {"subscriptionUrl", url.toStdString()}, {"password", "svc-secret"}};
}
