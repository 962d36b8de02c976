#pragma once

// Operating-system duties that are not a manager of their own: the system's major version, the
// home directory's access for the current user, and the platform hooks of going back and exiting
// (which do nothing on this desktop).

#include "plugins/command_runner.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class System {
public:
    System(CommandRunner &runner, QString chmod = QStringLiteral("/bin/chmod"),
           QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    static System &instance();

    // The operating system's major version (the distribution's release, else the kernel's).
    int init() const;
    // Gives the user named by USER read, write and traverse rights over the whole tree, so files
    // left by an earlier run under other rights stay usable. Never fails; failures are logged.
    QCoro::Task<> grantHomeDirAccess(QString home);
    void back() {}
    void exit() {}
    bool didCrashOnPreviousExecution() const { return false; }

    // chmod's arguments: recursive, the owner's rights, directories traversable.
    static QStringList aclArguments(const QString &path);
    static int majorVersion(const QString &productVersion, const QString &kernelVersion);

private:
    CommandRunner &_runner;
    QString _chmod;
    QProcessEnvironment _environment;
};
