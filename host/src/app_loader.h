#pragma once

#include "channel/app_entry.h"

#include <QString>

// Finds the application library beside the executable and its entry function.
namespace AppLoader {

// "App", unless OSTREL_APP_LIBRARY names another library (tests load a stand-in this way).
QString libraryName();

// Loads lib<name>.so from `folder` and resolves ostrelAppMain. The library stays loaded for the
// life of the process. On failure returns null and says why in `error`.
OstrelAppMainFunction load(const QString &folder, const QString &name, QString *error);

} // namespace AppLoader
