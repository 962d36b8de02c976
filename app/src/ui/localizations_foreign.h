#pragma once

// The message catalogue as the QML singleton AppLocalizations of the interface kit's module, so
// pages reach every text through the module they already import (and qmllint knows its type).

#include "l10n/app_localizations.h"

#include <QQmlEngine>

struct AppLocalizationsForeign {
    Q_GADGET
    QML_FOREIGN(AppLocalizations)
    QML_NAMED_ELEMENT(AppLocalizations)
    QML_SINGLETON

public:
    static AppLocalizations *create(QQmlEngine *, QJSEngine *) {
        AppLocalizations &single = AppLocalizations::instance();
        // Shared by every engine and the C++ side: never owned by an engine.
        QQmlEngine::setObjectOwnership(&single, QQmlEngine::CppOwnership);
        return &single;
    }
};
