#pragma once

#include "l10n/locale.h"
#include "models/config.h"
#include "providers/container.h"

#include <QObject>

#include <optional>

class AppLocalizationDelegate;
class Container;

// Loads the language the settings ask for when that setting changes (the start-up loads the
// first), and publishes the locale the view tree has loaded into loadedLocaleProvider, so code
// outside the view tree (the tray menu) can rebuild its texts. A change is published after the
// current event loop turn, and only when it is still the latest: several changes within one frame
// publish once.
class LocaleManager : public QObject {
    Q_OBJECT

public:
    LocaleManager(Container &container, AppLocalizationDelegate &delegate, QObject *parent = nullptr);

private:
    void localeChanged(const std::optional<Locale> &locale);

    Container &_container;
    CellSubscription<AppSettingProps> _setting;
    std::optional<Locale> _recorded;
    quint64 _generation = 0;
};
