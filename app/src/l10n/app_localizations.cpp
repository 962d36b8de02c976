/*
 * Makes a locale the current message language and tells QML about it. A load canonicalizes the
 * name, registers its table, makes the name current and then emits languageChanged on one shared
 * object, so bindings that reread their texts find the new table. currentAppLocalizations()
 * refuses to hand that object out until a load has run; instance() makes no such check.
 */
#include "l10n/app_localizations.h"

#include "common/errors.h"
#include "l10n/message_catalogue.h"

#include <QQmlEngine>

namespace {

bool &loadedOnce() {
    static bool loaded = false;
    return loaded;
}

} // namespace

AppLocalizations::AppLocalizations() = default;

AppLocalizations &AppLocalizations::instance() {
    // Never destroyed: QML engines and late callers may still hold it during shutdown.
    static AppLocalizations *const single = new AppLocalizations();
    return *single;
}

AppLocalizations &AppLocalizations::load(const Locale &locale) {
    const QString name = canonicalizeLocaleName(localeNameOf(locale));
    // The result is ignored on purpose of the fallback: a name without a table, such as "fr",
    // still becomes current and its lookups give English.
    MessageCatalogue::initializeMessages(name);
    MessageCatalogue::setCurrentLocaleName(name);
    loadedOnce() = true;
    AppLocalizations &current = instance();
    // Comes last because directly connected slots run at once and must already see the new name.
    current.notifyLoaded();
    return current;
}

void AppLocalizations::notifyLoaded() {
    Q_EMIT languageChanged();
}

AppLocalizations *AppLocalizations::maybeOf(const QObject *context) {
    if (!context || !qmlEngine(context))
        return nullptr;
    return &instance();
}

AppLocalizations &AppLocalizations::of(const QObject *context) {
    AppLocalizations *found = maybeOf(context);
    if (!found)
        throw AppException(QStringLiteral("AppLocalizations.of() called with a context that has no localizations"));
    return *found;
}

QString AppLocalizations::localeName() const {
    return MessageCatalogue::currentLocaleName();
}

AppLocalizations &currentAppLocalizations() {
    if (!loadedOnce())
        throw AppException(QStringLiteral("currentAppLocalizations read before the first load"));
    return AppLocalizations::instance();
}

void registerAppLocalizationsForQml() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    AppLocalizations &single = AppLocalizations::instance();
    // Keeps the QML garbage collector from deleting the shared object.
    QQmlEngine::setObjectOwnership(&single, QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Ostrel.L10n", 1, 0, "AppLocalizations", &single);
}
