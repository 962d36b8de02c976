#include "app_loader.h"

#include <QLibrary>
#include <QRegularExpression>

namespace AppLoader {

QString libraryName() {
    const QString configured = qEnvironmentVariable("OSTREL_APP_LIBRARY");
    return configured.isEmpty() ? QStringLiteral("App") : configured;
}

OstrelAppMainFunction load(const QString &folder, const QString &name, QString *error) {
    // A bare name only: the library always comes from the executable's own folder.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    if (!plainName.match(name).hasMatch()) {
        *error = QStringLiteral("the application library name \"%1\" is not a plain library name").arg(name);
        return nullptr;
    }
    // Kept for the life of the process (the pointer stays reachable, so leak checkers see it as held).
    static QLibrary *loaded [[maybe_unused]] = nullptr;
    auto *library = new QLibrary(folder + QLatin1Char('/') + name);
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        *error = QStringLiteral("cannot load the application library %1 from %2: %3")
                     .arg(name, folder, library->errorString());
        delete library;
        return nullptr;
    }
    auto entry = reinterpret_cast<OstrelAppMainFunction>(library->resolve(ostrelAppEntryName));
    if (!entry) {
        *error = QStringLiteral("the application library %1 has no entry function %2")
                     .arg(library->fileName(), QLatin1String(ostrelAppEntryName));
        delete library;
        return nullptr;
    }
    loaded = library;
    return entry;
}

} // namespace AppLoader
