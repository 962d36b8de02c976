/*
 * Passes a changed locale setting to the localization delegate and, when the delegate reports a
 * loaded locale, publishes it through localeChanged() and a zero-length timer.
 */
#include "manager/locale_manager.h"

#include "l10n/app_localization_delegate.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QPointer>
#include <QTimer>

LocaleManager::LocaleManager(Container &container, AppLocalizationDelegate &delegate, QObject *parent)
    : QObject(parent), _container(container) {
    connect(&delegate, &AppLocalizationDelegate::localeLoaded, this,
            [this](const Locale &locale) { localeChanged(locale); });
    // Picks up a locale that was loaded before the connection above existed.
    localeChanged(delegate.loadedLocale());
    AppLocalizationDelegate *loader = &delegate;
    _setting = container.listen(appSettingProvider, [loader](const AppSettingProps *previous, const AppSettingProps &next) {
        if (previous && previous->locale != next.locale)
            loader->update(getLocaleForString(next.locale));
    });
}

void LocaleManager::localeChanged(const std::optional<Locale> &locale) {
    if (locale == _recorded)
        return;
    _recorded = locale;
    const quint64 generation = ++_generation;
    QTimer::singleShot(0, this, [this, generation] {
        // Two changes in one turn take generations 1 and 2: the first timer sees 2 and leaves, the
        // second publishes.
        if (generation != _generation)
            return; // a later change of the same frame wins
        _container.notifier(loadedLocaleProvider).setValue(_recorded);
    });
}
