#pragma once

// The message catalogue as the QML singleton `AppLocalizations` of Ostrel.Widgets, so pages read
// their texts from it and the QML tools know its members. The instance is the process-wide one.

#include "l10n/app_localizations.h"

#include <QJSEngine>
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
