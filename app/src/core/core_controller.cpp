/*
 * Prepares the home directory and geo data, then passes requests to the core service and shapes
 * its answers. init runs its steps strictly in order, and a failure in one stops the rest. Config
 * checks go through a temporary file, while setup can run next to a second task and reports the
 * failures of both.
 */
#include "core/core_controller.h"

#include "common/app_path.h"
#include "common/async.h"
#include "common/common_print.h"
#include "common/file_ext.h"
#include "models/proxy_groups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>


namespace {

// The largest geo data file copied from the shipped resources.
constexpr qint64 geoFileSizeLimit = 256LL * 1024 * 1024;

} // namespace

ParallelWaitError::ParallelWaitError(std::vector<std::exception_ptr> errors) : _errors(std::move(errors)) {}

// Joins the compact texts in the order the errors were collected, as in "ParallelWaitError(2
// errors): first; second".
QString ParallelWaitError::toString() const {
    QStringList parts;
    for (const auto &error : _errors)
        parts << compactError(error);
    return QStringLiteral("ParallelWaitError(%1 errors): %2").arg(_errors.size()).arg(parts.join(QStringLiteral("; ")));
}

CoreController::CoreController(CoreService &service, AppPath &paths) : _interface(service), _paths(paths) {}

void CoreController::setHomeDirAccessGranter(std::function<void(const QString &)> granter) {
    _grantHomeDirAccess = std::move(granter);
}

QString CoreController::geoResourceDir() const {
    return _geoResourceDir.isEmpty() ? _paths.executableDirPath() + QStringLiteral("/assets/data") : _geoResourceDir;
}

QCoro::Task<> CoreController::ensureHomeDir() {
    const QString home = _paths.homeDirPath();
    if (!QFileInfo(home).isDir() && !QDir().mkpath(home))
        throw FileSystemException(QStringLiteral("Cannot create the home directory %1").arg(home));
    // Called on every init, also when the directory was already there, but not before it exists.
    if (_grantHomeDirAccess)
        _grantHomeDirAccess(home);
    co_return;
}

QCoro::Task<> CoreController::initGeo() {
    try {
        const QString home = _paths.homeDirPath();
        const QString resources = geoResourceDir();
        for (const char *name : geoFileNames) {
            const QString target = home + QLatin1Char('/') + QLatin1String(name);
            // An existing file is kept as it is, even when the shipped one differs; only missing
            // files are copied.
            if (QFileInfo::exists(target))
                continue;
            // Replaced in one step: a copy that fails leaves no part of a file that a later
            // start would take as copied.
            FileExt::safeWriteAsBytes(target, FileExt::readBytes(resources + QLatin1Char('/') + QLatin1String(name), geoFileSizeLimit));
        }
    } catch (...) {
        commonPrint().log(QStringLiteral("Failed to initialize geo data: %1").arg(compactError(std::current_exception())),
                          LogLevel::error);
        // Logged and passed on, so init ends here and the core gets no init request.
        throw;
    }
    co_return;
}

QCoro::Task<bool> CoreController::init(int version) {
    // Tasks are put into a variable before the await, following the rule given in worker.h: GCC 12
    // may destroy a temporary of a co_await expression twice.
    auto preparing = ensureHomeDir();
    co_await std::move(preparing);
    auto copying = initGeo();
    co_await std::move(copying);
    const InitParams params{.homeDir = _paths.homeDirPath(), .version = version};
    auto request = _interface.init(params);
    const bool done = co_await std::move(request);
    co_return done;
}

QCoro::Task<QString> CoreController::validateConfigWithData(QString text) {
    // Owner-only, in the private folder, removed when this ends however the check went.
    QTemporaryFile file(_paths.privateDirPath() + QStringLiteral("/tempXXXXXX"));
    if (!file.open())
        throw FileSystemException(QStringLiteral("Cannot create a temporary file: %1").arg(file.errorString()));
    const QByteArray bytes = text.toUtf8();
    // The core opens the file by name, so the bytes must have left Qt's write buffer before the
    // request is sent. A short write counts as a failure too.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw FileSystemException(QStringLiteral("Cannot write a temporary file: %1").arg(file.errorString()));
    auto request = _interface.validateConfig(file.fileName());
    // Awaited here instead of returning the request: the coroutine frame owns the file, which has
    // to exist until the core has answered.
    const QString answer = co_await std::move(request);
    co_return answer;
}

// Without a companion task this is a plain request. With one, both are awaited to the end whatever
// happens to the first, so no work is still running when the caller sees a failure.
QCoro::Task<QString> CoreController::setupConfig(SetupParams params, std::function<QCoro::Task<>()> alongside) {
    if (!alongside) {
        auto request = _interface.setupConfig(std::move(params));
        const QString answer = co_await std::move(request);
        co_return answer;
    }
    // Both futures are obtained before the first await, so the companion does not wait for the
    // setup answer.
    SharedFuture<QString> setup = share(_interface.setupConfig(std::move(params)));
    SharedFuture<> other = share(alongside());
    std::vector<std::exception_ptr> errors;
    try {
        co_await setup;
    } catch (...) {
        errors.push_back(std::current_exception());
    }
    try {
        co_await other;
    } catch (...) {
        errors.push_back(std::current_exception());
    }
    // A single failure keeps its own exception type, so callers can catch it as usual. Only when
    // both fail are they combined, the setup error first.
    if (errors.size() == 1)
        std::rethrow_exception(errors.front());
    if (errors.size() > 1)
        throw ParallelWaitError(std::move(errors));
    // Reached only when no error was collected, so the setup future holds a result.
    co_return setup.result();
}

QCoro::Task<Json> CoreController::getConfig(qint64 profileId) { return _interface.getConfig(_paths.getProfilePath(profileId)); }

// Fetches the raw proxies, then hands them with the sorting and selection inputs to the group
// computation. The parameters are taken by value because they are used only after the first
// suspension, when a caller's own objects may be gone.
QCoro::Task<QList<Group>> CoreController::getProxiesGroups(ProxiesSortType sortType, DelayMap delayMap,
                                                           OrderedMap<QString, QString> selectedMap, QString defaultTestUrl) {
    auto request = _interface.getProxies();
    ProxiesData proxies = co_await std::move(request);
    ComputeGroupsState state{
        .proxiesData = std::move(proxies),
        .sortType = sortType,
        .delayMap = std::move(delayMap),
        .selectedMap = std::move(selectedMap),
        .defaultTestUrl = std::move(defaultTestUrl),
    };
    auto building = toGroupsTask(std::move(state));
    QList<Group> groups = co_await std::move(building);
    co_return groups;
}

// Created on first use and shared from then on, bound to the process-wide service and paths.
CoreController &coreController() {
    static CoreController instance(coreService(), appPath());
    return instance;
}

// Waits until closing has finished and drops the lifecycle result; callers who need it use close
// directly.
QCoro::Task<> CoreController::shutdown() {
    SharedFuture<CoreLifecycleResult> closing = close();
    co_await closing;
}
