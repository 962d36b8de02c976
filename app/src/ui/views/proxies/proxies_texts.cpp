/*
 * The getters here ask the AppLocalizations singleton at the moment of the call and keep no text
 * of their own, so passing languageChanged on as changed is enough to make QML bindings read the
 * new language.
 */
#include "ui/views/proxies/proxies_texts.h"

#include "l10n/app_localizations.h"

ProxiesTexts::ProxiesTexts(QObject *parent) : QObject(parent) {
    connect(&AppLocalizations::instance(), &AppLocalizations::languageChanged, this, &ProxiesTexts::changed);
}

#define OSTREL_TEXT_DEFINITION(key)                                                                                    \
    QString ProxiesTexts::key() const { return AppLocalizations::instance().key(); }
OSTREL_PROXIES_TEXTS(OSTREL_TEXT_DEFINITION)
#undef OSTREL_TEXT_DEFINITION

QString ProxiesTexts::nullProxies() const {
    const AppLocalizations &texts = AppLocalizations::instance();
    // The tip takes the localized word for proxies as its argument.
    return texts.nullTip(texts.proxies());
}

QString ProxiesTexts::proxiesCount(int count) const { return AppLocalizations::instance().proxiesCount(count); }
QString ProxiesTexts::rulesCount(int count) const { return AppLocalizations::instance().rulesCount(count); }
