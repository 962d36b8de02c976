/*
 * Answers the login-item channel from one autostart entry file. A method call reaches the handler
 * set in the constructor, which asks isEnabled() to read the file or setEnabled() to change it.
 * Both directions of a change go through removeEntry() first, and turning the item on then writes
 * a fresh entry. The path is worked out anew for each operation.
 */
#include "launch_at_startup.h"

#include "desktop_entry.h"
#include "host_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// LinkHandlerEntry and main() use this name as well, so changing it leaves entries written under
// the old name behind.
const QString LaunchAtStartupService::desktopFileName = QStringLiteral("com.tandrel.dravo.kyv");


LaunchAtStartupService::LaunchAtStartupService(ChannelEndpoint &endpoint, QString executablePath)
    : _channel(endpoint, QStringLiteral("launch_at_startup")), _executablePath(std::move(executablePath)) {
    _channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
        if (call.method == QLatin1String("launchAtStartupIsEnabled")) {
            result.success(isEnabled());
        } else if (call.method == QLatin1String("launchAtStartupSetEnabled")) {
            // Anything but a map with a Boolean "setEnabledValue" changes nothing. The reply is
            // nil either way: the caller reads the state back to learn the outcome.
            const ChannelMap *arguments = call.arguments.asMap();
            // The condition tests whether a Boolean is present, not its value: a "setEnabledValue"
            // of false still enters the branch and removes the entry.
            if (const auto enabled = arguments ? arguments->value(QStringLiteral("setEnabledValue")).asBool()
                                               : std::nullopt)
                setEnabled(*enabled);
            result.success();
        } else {
            result.notImplemented();
        }
    });
}

// The handler captures this object, so it is cleared before the members it uses are destroyed.
LaunchAtStartupService::~LaunchAtStartupService() { _channel.setMethodCallHandler({}); }

QString LaunchAtStartupService::entryPath() {
    return DesktopEntry::xdgDirectory("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/autostart/")
         + desktopFileName + QStringLiteral(".desktop");
}

bool LaunchAtStartupService::isEnabled() const {
    const QString path = entryPath();
    QString error;
    const std::optional<QByteArray> bytes = DesktopEntry::readFile(path, &error);
    if (!bytes) {
        // No bytes and no error text simply reads as off; with an error text the reason is logged
        // and the answer is still off.
        if (!error.isEmpty())
            hostLog(QStringLiteral("launch at login: cannot read %1: %2").arg(path, error));
        return false;
    }
    const auto keys = DesktopEntry::readGroup(QString::fromUtf8(*bytes));
    if (!keys)
        return false;
    if (keys->value(QStringLiteral("Hidden")) == QLatin1String("true")
        || keys->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return false;
    // The command is split before the comparison, so arguments after the executable do not matter.
    // An entry that starts a copy in another folder reads as off.
    const auto arguments = DesktopEntry::splitExec(keys->value(QStringLiteral("Exec")));
    return arguments && !arguments->isEmpty() && arguments->first() == _executablePath;
}

bool LaunchAtStartupService::setEnabled(bool enabled) {
    // A failed removal ends the change before any write. When the write fails after a removal, the
    // old entry is already gone, so the login item ends up off.
    if (!removeEntry())
        return false;
    return !enabled || writeEntry();
}

bool LaunchAtStartupService::removeEntry() {
    QFile file(entryPath());
    if (!file.exists() || file.remove())
        return true;
    hostLog(QStringLiteral("launch at login: cannot remove %1: %2").arg(file.fileName(), file.errorString()));
    return false;
}

bool LaunchAtStartupService::writeEntry() {
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        hostLog(QStringLiteral("launch at login: cannot create the folder of %1").arg(path));
        return false;
    }
    // The path is quoted as an Exec argument first and escaped as an entry value second.
    // isEnabled() undoes this from the outside in: readGroup() first, then splitExec().
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Kyv Access\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(_executablePath)));
    QString error;
    if (!DesktopEntry::writeFile(path, text.toUtf8(), &error)) {
        hostLog(QStringLiteral("launch at login: cannot write %1: %2").arg(path, error));
        return false;
    }
    return true;
}
