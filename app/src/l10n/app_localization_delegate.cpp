/*
 * Chooses the interface locale and keeps the application's texts and Qt's own translations in step
 * with it. update() resolves the wanted locales against the supported ones and calls load() only
 * when the result differs from _loaded. load() fetches the texts, swaps the Qt translators,
 * records the locale and signals a change. Startup calls load() directly with the stored or system
 * locale, without passing through resolve().
 */
#include "l10n/app_localization_delegate.h"

#include "l10n/app_localizations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

namespace {

// Makes an absent part and an empty one equal, which the comparisons in resolve() rely on.
QString optionalText(const std::optional<QString> &value) {
    return value.value_or(QString());
}

} // namespace

AppLocalizationDelegate &AppLocalizationDelegate::instance() {
    // Never deleted, so no destructor runs during static teardown at exit.
    static AppLocalizationDelegate *const single = new AppLocalizationDelegate();
    return *single;
}

// Order matters: resolve() falls back to the first entry when nothing matches.
QList<Locale> AppLocalizationDelegate::supportedLocales() {
    return {
        Locale{QStringLiteral("en"), std::nullopt, std::nullopt},
        Locale{QStringLiteral("ja"), std::nullopt, std::nullopt},
        Locale{QStringLiteral("ru"), std::nullopt, std::nullopt},
        Locale{QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")},
    };
}

// Compares the language alone, so zh-TW counts as supported through the zh-CN entry.
bool AppLocalizationDelegate::isSupported(const Locale &locale) {
    for (const Locale &supported : supportedLocales()) {
        if (supported.languageCode == locale.languageCode)
            return true;
    }
    return false;
}

// Tries each preferred locale in turn: full match, language with script, language with country,
// then language alone. A match by country alone counts only after the whole list has failed: a
// sole "fr-CN" finds no French entry and ends at zh-CN.
Locale AppLocalizationDelegate::resolve(const QList<Locale> &preferred, const QList<Locale> &supported) {
    if (supported.isEmpty())
        return Locale{QStringLiteral("en"), std::nullopt, std::nullopt};
    if (preferred.isEmpty())
        return supported.first();

    auto script = [](const Locale &l) { return optionalText(l.scriptCode); };
    auto country = [](const Locale &l) { return optionalText(l.countryCode); };
    auto findFirst = [&](auto &&matches) -> std::optional<Locale> {
        for (const Locale &s : supported) {
            if (matches(s))
                return s;
        }
        return std::nullopt;
    };

    std::optional<Locale> languageMatch;
    std::optional<Locale> countryMatch;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        const Locale &user = preferred[i];
        if (auto full = findFirst([&](const Locale &s) {
                return s.languageCode == user.languageCode && script(s) == script(user) && country(s) == country(user);
            }))
            return *full;
        // Two absent scripts compare equal, so without this test the step would match on language
        // alone, ahead of the country step.
        if (!script(user).isEmpty()) {
            if (auto match = findFirst([&](const Locale &s) {
                    return s.languageCode == user.languageCode && script(s) == script(user);
                }))
                return *match;
        }
        if (!country(user).isEmpty()) {
            if (auto match = findFirst([&](const Locale &s) {
                    return s.languageCode == user.languageCode && country(s) == country(user);
                }))
                return *match;
        }
        // The match was held back by the previous entry, and this one has found nothing closer.
        // With en-US, en-GB, ja the first holds "en" and the second returns it here.
        if (languageMatch)
            return *languageMatch;
        if (auto match = findFirst([&](const Locale &s) { return s.languageCode == user.languageCode; })) {
            languageMatch = match;
            // A later preferred locale of the same language may match its country or script.
            if (!(i + 1 < preferred.size() && preferred[i + 1].languageCode == user.languageCode))
                return *languageMatch;
        }
        // Without the check for an empty country, "fr" would match "en", since both countries read
        // as "".
        if (!countryMatch && !country(user).isEmpty()) {
            countryMatch = findFirst([&](const Locale &s) { return country(s) == country(user); });
        }
    }
    if (languageMatch)
        return *languageMatch;
    if (countryMatch)
        return *countryMatch;
    return supported.first();
}

AppLocalizations &AppLocalizationDelegate::load(const Locale &locale) {
    AppLocalizations &l10n = AppLocalizations::load(locale);
    loadQtTranslations(locale);
    // Must be compared before _loaded is overwritten. The signal comes last, so its receivers find
    // the new texts, translators and _loaded in place.
    const bool changed = _loaded != locale;
    _loaded = locale;
    if (changed)
        Q_EMIT localeLoaded(locale);
    return l10n;
}

void AppLocalizationDelegate::update(const std::optional<Locale> &appLocale, const QList<Locale> &systemPreferred) {
    // A chosen locale replaces the system list entirely: "fr" resolves to "en" whatever the system
    // prefers.
    const Locale resolved = resolve(appLocale ? QList<Locale>{*appLocale} : systemPreferred);
    if (_loaded != resolved)
        load(resolved);
}

void AppLocalizationDelegate::loadQtTranslations(const Locale &locale) {
    if (!QCoreApplication::instance())
        return;
    // Qt does not own installed translators, _qtTranslators does; they are taken out before
    // clear() deletes them.
    for (const auto &translator : _qtTranslators)
        QCoreApplication::removeTranslator(translator.get());
    _qtTranslators.clear();

    const QLocale qtLocale(localeNameOf(locale));
    const QString path = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt_<lang>" gathers the catalogues of all Qt modules; "qtbase_<lang>" is the fallback.
    for (const QString &prefix : {QStringLiteral("qt"), QStringLiteral("qtbase")}) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(qtLocale, prefix, QStringLiteral("_"), path)) {
            QCoreApplication::installTranslator(translator.get());
            // Moving the unique_ptr leaves the translator at the same address, so the pointer
            // given to Qt stays valid. If neither prefix loads, no translator is installed.
            _qtTranslators.push_back(std::move(translator));
            break;
        }
    }
}

// Tells script from country by length: "zh-Hans-CN" gives all three parts, while in "zh_CN" the
// second part has two letters and is the country. An empty tag gives an empty language code.
Locale AppLocalizationDelegate::localeFromTag(const QString &tag) {
    static const QRegularExpression separators(QStringLiteral("[-_]"));
    const QStringList parts = tag.split(separators, Qt::SkipEmptyParts);
    Locale locale{parts.value(0), std::nullopt, std::nullopt};
    qsizetype next = 1;
    if (next < parts.size() && parts[next].size() == 4)
        locale.scriptCode = parts[next++];
    // A second part that fits neither length leaves next at 1, so whatever follows it is ignored
    // as well.
    if (next < parts.size() && (parts[next].size() == 2 || parts[next].size() == 3))
        locale.countryCode = parts[next];
    return locale;
}

QList<Locale> AppLocalizationDelegate::systemPreferredLocales() {
    QList<Locale> out;
    for (const QString &tag : QLocale::system().uiLanguages())
        out << localeFromTag(tag);
    return out;
}

Locale AppLocalizationDelegate::systemLocale() {
    const QStringList languages = QLocale::system().uiLanguages();
    // QLocale::name() joins with "_" ("en_US"), one reason localeFromTag() accepts both
    // separators.
    return localeFromTag(languages.isEmpty() ? QLocale::system().name() : languages.first());
}

// Call it once the application object exists; before that, loadQtTranslations() returns without
// installing anything.
AppLocalizations &loadStartupLocale(const std::optional<QString> &storedLocale) {
    const std::optional<Locale> stored = getLocaleForString(storedLocale);
    // Through the delegate, so that the locale the view tree starts with is the one it knows:
    // a later switch is then a change from it.
    return AppLocalizationDelegate::instance().load(stored ? *stored : AppLocalizationDelegate::systemLocale());
}
