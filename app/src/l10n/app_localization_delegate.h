#pragma once

#include "l10n/locale.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTranslator>

#include <memory>
#include <optional>
#include <vector>

class AppLocalizations;

// Loads the catalogue for the view tree. Qt has no localisation delegates, so this also does the
// toolkit's share: resolving the app locale or the system's preferred locales against the supported
// ones, and loading Qt's own translations of its standard controls for the same locale.
class AppLocalizationDelegate : public QObject {
    Q_OBJECT

public:
    static AppLocalizationDelegate &instance();

    // English, Japanese, Russian, Simplified Chinese, in this order.
    static QList<Locale> supportedLocales();
    // True when the language code is that of a supported locale; script and country are ignored.
    static bool isSupported(const Locale &locale);
    // The view tree never loads again unless the resolved locale changes.
    static bool shouldReload() { return false; }

    // The standard resolution of a list of preferred locales against the supported ones: a full
    // match, then language and script, then language and country, then the language (unless the
    // next preferred locale has the same language and may match better), then the country;
    // the first supported locale when nothing matches.
    static Locale resolve(const QList<Locale> &preferred, const QList<Locale> &supported = supportedLocales());

    // Loads the catalogue (AppLocalizations::load) and Qt's translations for the locale.
    AppLocalizations &load(const Locale &locale);

    // Resolves the app locale (none: the system's preferred locales) and loads the result when it
    // differs from the locale the view tree has loaded.
    void update(const std::optional<Locale> &appLocale, const QList<Locale> &systemPreferred = systemPreferredLocales());

    // The locale the view tree has loaded last, none before the first load.
    std::optional<Locale> loadedLocale() const { return _loaded; }

    // The system's preferred locales, most preferred first.
    static QList<Locale> systemPreferredLocales();
    // The system's primary locale, used for the start-up load when no locale is stored.
    static Locale systemLocale();
    // A locale from a BCP 47 or POSIX style name ("zh-Hans-CN", "en_US").
    static Locale localeFromTag(const QString &tag);

Q_SIGNALS:
    // The view tree's locale changed; LocaleManager publishes it to the state container.
    void localeLoaded(const Locale &locale);

private:
    AppLocalizationDelegate() = default;
    void loadQtTranslations(const Locale &locale);

    std::optional<Locale> _loaded;
    std::vector<std::unique_ptr<QTranslator>> _qtTranslators;
};

// The start-up load, before the view tree exists: the stored locale setting, or the system's
// primary locale when none is stored or the setting is no locale name. Any locale the system
// reports is loaded as it is; one without a table gives the English texts.
AppLocalizations &loadStartupLocale(const std::optional<QString> &storedLocale);
