/*
 * Works out the operating system's major version and runs chmod over the home directory through
 * the given CommandRunner, logging a failed run instead of raising it.
 */
#include "manager/system.h"

#include "common/common_print.h"
#include "common/errors.h"

#include <QSysInfo>

System::System(CommandRunner &runner, QString chmod, QProcessEnvironment environment)
    : _runner(runner), _chmod(std::move(chmod)), _environment(std::move(environment)) {}

System &System::instance() {
    static System *system = new System(commandRunner());
    return *system;
}

// "24.04" gives 24; if the first part is no number, as in "rolling", kernel "6.8.0" gives 6, and
// the result is 0 if neither is numeric.
int System::majorVersion(const QString &productVersion, const QString &kernelVersion) {
    bool ok = false;
    const int product = productVersion.section(QLatin1Char('.'), 0, 0).toInt(&ok);
    if (ok)
        return product;
    return kernelVersion.section(QLatin1Char('.'), 0, 0).toInt();
}

int System::init() const { return majorVersion(QSysInfo::productVersion(), QSysInfo::kernelVersion()); }

QStringList System::aclArguments(const QString &path) {
    // Capital X adds execute only to directories and to files that already have it for some user;
    // -- keeps a path starting with a dash from being read as an option.
    return {QStringLiteral("-R"), QStringLiteral("u+rwX"), QStringLiteral("--"), path};
}

QCoro::Task<> System::grantHomeDirAccess(QString home) {
    const QString user = _environment.value(QStringLiteral("USER"));
    if (user.isEmpty())
        co_return;
    try {
        const CommandResult result = co_await _runner.process(_chmod, aclArguments(home));
        if (result.exitCode != 0)
            commonPrint().log(QStringLiteral("chmod +a exited with %1: %2").arg(result.exitCode).arg(result.standardError.trimmed()),
                              LogLevel::warning);
    } catch (...) {
        commonPrint().log(QStringLiteral("chmod +a failed: ") + compactError(std::current_exception()), LogLevel::warning);
    }
}
