#pragma once

// The message catalogue for QML: the one AppLocalizations instance as the singleton
// AppLocalizations; its texts re-read when the language changes.

#include "l10n/app_localizations.h"

#include <QQmlEngine>

struct AppLocalizationsForeign {
    Q_GADGET
    QML_FOREIGN(AppLocalizations)
    QML_NAMED_ELEMENT(AppLocalizations)
    QML_SINGLETON

public:
    static AppLocalizations *create(QQmlEngine *, QJSEngine *) {
        AppLocalizations *texts = &AppLocalizations::instance();
        QJSEngine::setObjectOwnership(texts, QJSEngine::CppOwnership);
        return texts;
    }
};
