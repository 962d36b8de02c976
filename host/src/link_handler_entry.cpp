/*
 * Registers the executable as the handler of its link scheme through a desktop entry. install()
 * builds the wanted text, compares it with the file and writes on a difference, so it can be
 * called at each start.
 */
#include "link_handler_entry.h"

#include "desktop_entry.h"
#include "host_log.h"
#include "launch_at_startup.h"

#include <QDir>
#include <QFileInfo>

namespace LinkHandlerEntry {

QString entryPath() {
    return DesktopEntry::xdgDirectory("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/applications/")
         + LaunchAtStartupService::desktopFileName + QStringLiteral(".desktop");
}

// Both values are filled in by one arg() call, so a "%2" inside the path is not replaced in turn.
// "%u" has no number and stays as it is.
QString text(const QString &executablePath) {
    // %u: the link, as one argument, when the entry is started for one.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kyv Access\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=x-scheme-handler/%2;\n")
        .arg(DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(executablePath)), scheme);
}

bool install(const QString &executablePath) {
    const QString path = entryPath();
    // The executable's path is part of these bytes, so moving the executable makes the comparison
    // fail and the entry is rewritten.
    const QByteArray wanted = text(executablePath).toUtf8();
    // Anything but the wanted entry, a FIFO or a huge file included, is replaced.
    if (DesktopEntry::readFile(path, nullptr) == wanted)
        return true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        hostLog(QStringLiteral("link handler: cannot create the folder of %1").arg(path));
        return false;
    }
    QString error;
    if (!DesktopEntry::writeFile(path, wanted, &error)) {
        hostLog(QStringLiteral("link handler: cannot write %1: %2").arg(path, error));
        return false;
    }
    return true;
}

} // namespace LinkHandlerEntry
