#pragma once

// Starting the real client (Kyv_Access) as a process of its own on an X server (xvfb-run): a
// temporary home whose stored settings have the disclaimer accepted, the process tree and window
// queries of /proc and xdotool, and the close request a window manager sends. Shared by the
// end-to-end test and the footprint bench.

#include "common/app_path.h"
#include "database/database.h"
#include "database/migration.h"
#include "database/preferences.h"
#include "models/config.h"
#include "models/profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace clientprocess {

// The environment that points the client's directories into `root`, on the X server, with the
// given Qt Quick backend.
inline QProcessEnvironment environment(const QString &root, const QString &quickBackend = QStringLiteral("software")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), quickBackend);
    env.remove(QStringLiteral("OSTREL_APP_LIBRARY"));
    return env;
}

// Points this process at the client's home in `root` (appPath() and preferences() then read and
// write the client's files) and stores `config` with the current data version. Run once, before
// anything in this process asks for a path.
// One client process on the home `root` (extra: more environment); its merged output is
// collected as it comes, and a process still running when this goes is killed.
struct ClientProcess {
    QProcess process;
    QString log;

    explicit ClientProcess(const QString &root, const QStringList &arguments = {}, const QProcessEnvironment &extra = {}) {
        QProcessEnvironment env = environment(root);
        env.insert(extra);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { log += QString::fromUtf8(process.readAll()); });
        process.start(QStringLiteral(OSTREL_BIN_DIR "/Kyv_Access"), arguments);
    }
    ~ClientProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    ClientProcess(const ClientProcess &) = delete;
    ClientProcess &operator=(const ClientProcess &) = delete;
    QString output() {
        log += QString::fromUtf8(process.readAll());
        return log;
    }
};

inline bool prepareHome(const QString &root, const Config &config) {
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QProcessEnvironment env = environment(root);
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, env.value(QLatin1String(name)).toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Kyv_Access"));
    QDir().mkpath(appPath().homeDirPath());
    if (!preferences().saveConfigNow(config))
        return false;
    preferences().setVersionNow(Migration::currentVersion);
    return true;
}

// A small local profile: one dead upstream, a group and a few rules.
inline constexpr const char *localProfileText = "proxies:\n"
                                                "  - {name: Upstream, type: http, server: 127.0.0.1, port: 1}\n"
                                                "proxy-groups:\n"
                                                "  - {name: Pick, type: select, proxies: [DIRECT, Upstream]}\n"
                                                "rules:\n"
                                                "  - DOMAIN-SUFFIX,example.com,Pick\n"
                                                "  - IP-CIDR,10.0.0.0/8,DIRECT\n"
                                                "  - MATCH,DIRECT\n";

// Stores a local profile (without automatic updates) and its file in the client's home prepared
// by prepareHome. The event loop turns until the database has it.
inline bool storeLocalProfile(qint64 id, const QString &label, const QByteArray &text = localProfileText) {
    const QString path = appPath().getProfilePath(id);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    Profile profile;
    profile.id = id;
    profile.label = label;
    profile.autoUpdate = false;
    const QString databasePath = appPath().databasePath();
    Database db([databasePath] { return databasePath; });
    bool done = false, stored = false;
    // Made outside the coroutine: GCC 12 mishandles brace-built temporaries inside one.
    const QList<Profile> profiles{profile};
    QCoro::Task<void> restoring = db.restore(profiles, {}, {}, {}, {});
    auto store = [](QCoro::Task<void> restoring, bool &done, bool &stored) -> QCoro::Task<> {
        try {
            co_await std::move(restoring);
            stored = true;
        } catch (...) {
        }
        done = true;
    };
    auto running = store(std::move(restoring), done, stored);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return stored;
}

// The fields of /proc/<pid>/stat after the command name (field 3 onwards), empty when gone.
inline QStringList statFields(qint64 pid, QString *name = nullptr) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(stat.readAll());
    // pid (comm) state ppid ...
    const qsizetype open = text.indexOf(QLatin1Char('(')), close = text.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < 0)
        return {};
    if (name)
        *name = text.mid(open + 1, close - open - 1);
    return text.mid(close + 2).split(QLatin1Char(' '));
}

// The process ids whose parent is `parent` and whose command name is `name`.
inline QList<qint64> childrenNamed(qint64 parent, const QString &name) {
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QString command;
        const QStringList rest = statFields(pid, &command);
        if (command == name && rest.value(1).toLongLong() == parent)
            found << pid;
    }
    return found;
}

// Alive and not a zombie waiting to be reaped.
inline bool running(qint64 pid) {
    const QStringList rest = statFields(pid);
    return !rest.isEmpty() && rest.first() != QLatin1String("Z");
}

// The ids of the mapped windows titled exactly `title`.
inline QList<quint32> shownWindows(const QString &title) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
    search.waitForFinished(5000);
    QList<quint32> ids;
    if (search.exitCode() != 0)
        return ids;
    for (const QByteArray &line : search.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const quint32 id = line.trimmed().toUInt(&ok);
        if (ok)
            ids << id;
    }
    return ids;
}

inline bool windowShown(const QString &title) { return !shownWindows(title).isEmpty(); }

// Asks a window to close the way a window manager does when the user presses its close button:
// a WM_DELETE_WINDOW client message.
inline bool requestClose(quint32 window) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has taken the message before this connection ends: a busy server
    // that sees the hang-up first drops the requests it has not read yet.
    xcb_generic_error_t *error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event)));
    const bool ok = !error;
    std::free(error);
    xcb_disconnect(connection);
    return ok;
}

} // namespace clientprocess
