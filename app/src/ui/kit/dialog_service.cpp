/*
 * Turns each request for a dialog into a map of properties for the one route named "message",
 * shows it through Navigator and suspends until that route has a result. The differences between a
 * message, the disclaimer and the update list lie only in these properties. Notices and snack bar
 * texts wait for nothing: the first go to the current StatusManager, the second leave as a signal.
 */
#include "ui/kit/dialog_service.h"

#include "common/async.h"
#include "l10n/app_localizations.h"
#include "ui/kit/navigator.h"
#include "ui/kit/status_manager.h"

#include <QDesktopServices>
#include <QUrl>

// Allocated on first use and never deleted, so references handed out stay valid until the process
// ends.
DialogService &DialogService::instance() {
    static DialogService *service = new DialogService(nullptr);
    return *service;
}

// QML gets the same object as C++ callers; without CppOwnership the engine could delete an
// instance that C++ still uses.
DialogService *DialogService::create(QQmlEngine *, QJSEngine *) {
    DialogService *s = &instance();
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

// With no current overlay the notice is dropped, not queued.
void DialogService::showNotifier(const QString &text, MessageLevel level) {
    if (StatusManager *overlay = StatusManager::current())
        overlay->message(text, level);
}

namespace {
// Keeps three outcomes apart: no result gives nullopt, while true and false are real answers.
std::optional<bool> asAnswer(const QVariant &result) {
    if (!result.isValid() || result.isNull())
        return std::nullopt;
    return result.toBool();
}
} // namespace

QCoro::Task<std::optional<bool>> DialogService::showMessage(QString message, MessageOptions options) {
    const AppLocalizations &l = AppLocalizations::instance();
    QVariantList runs;
    for (const MessageRun &run : options.runs)
        runs.append(QVariantMap{{QStringLiteral("text"), run.text},
                                {QStringLiteral("style"), run.style},
                                {QStringLiteral("color"), run.color}});
    // Title and button texts left unset fall back to the localized defaults. A message that is not
    // cancelable passes an empty cancelText, even if the options carry one.
    QVariantMap props{{QStringLiteral("title"), options.title.value_or(l.tip())},
                      {QStringLiteral("text"), message},
                      {QStringLiteral("runs"), runs},
                      {QStringLiteral("confirmText"), options.confirmText.value_or(l.confirm())},
                      {QStringLiteral("cancelText"), options.cancelable ? options.cancelText.value_or(l.cancel()) : QString()},
                      {QStringLiteral("dismissible"), options.dismissible}};
    QPointer<RouteHandle> handle = Navigator::instance().showDialog(QStringLiteral("message"), props);
    co_return asAnswer(co_await routeResult(handle));
}

QCoro::Task<bool> DialogService::showDisclaimer() {
    const AppLocalizations &l = AppLocalizations::instance();
    QVariantMap props{{QStringLiteral("title"), l.disclaimer()},
                      {QStringLiteral("text"), l.disclaimerDesc()},
                      {QStringLiteral("confirmText"), l.agree()},
                      {QStringLiteral("cancelText"), l.exit()},
                      {QStringLiteral("dismissible"), false}};
    QPointer<RouteHandle> handle = Navigator::instance().showDialog(QStringLiteral("message"), props);
    // A route that ends without an answer counts as a refusal, so only an explicit agreement gives
    // true.
    co_return asAnswer(co_await routeResult(handle)).value_or(false);
}

QCoro::Task<std::optional<bool>> DialogService::showAllUpdatingMessagesDialog(QList<UpdatingMessage> messages) {
    const AppLocalizations &l = AppLocalizations::instance();
    QVariantList rows;
    for (const auto &m : messages)
        rows.append(QVariantMap{{QStringLiteral("label"), m.label}, {QStringLiteral("message"), m.message}});
    QVariantMap props{{QStringLiteral("title"), l.tip()},
                      {QStringLiteral("rows"), rows},
                      {QStringLiteral("confirmText"), l.confirm()},
                      {QStringLiteral("cancelText"), QString()},
                      {QStringLiteral("dismissible"), true}};
    QPointer<RouteHandle> handle = Navigator::instance().showDialog(QStringLiteral("message"), props);
    co_return asAnswer(co_await routeResult(handle));
}

bool DialogService::isOpenableUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return false;
    // A mail address opens the mail program with nothing but the address.
    if (scheme == QLatin1String("mailto"))
        return url.path().contains(QLatin1Char('@')) && !url.hasQuery() && url.host().isEmpty();
    return !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QCoro::Task<> DialogService::openUrl(QString url) {
    const AppLocalizations &l = AppLocalizations::instance();
    auto asked = showMessage(url, {.title = l.externalLink(), .confirmText = l.go()});
    const auto answer = co_await std::move(asked);
    // Both a refusal and a dismissal (nullopt) differ from true and end here.
    if (answer != true)
        co_return;
    // The user has confirmed the text as given; it is parsed only now, and one that isOpenableUrl
    // refuses is dropped without a notice.
    const QUrl parsed(url);
    if (isOpenableUrl(parsed))
        QDesktopServices::openUrl(parsed);
}

void DialogService::showSnackBar(const QString &text) { Q_EMIT snackBarRequested(text); }

void DialogService::showMessageText(const QString &message) {
    detached(showMessage(message, {}), QStringLiteral("Message dialog"));
}
