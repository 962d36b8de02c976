// Qt Quick tests of the main views: a fake clock the tests move, motion off, the English
// catalogue, and one state container over a real database in a temporary home directory. A
// probe lets the tests look into that home, answer the file picker and write files there.

#include "../database_test_support.h"

#include "common/app_path.h"
#include "common/clock.h"
#include "profile_and_network/picker.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_qml {

namespace {

FakeClock &fakeClock() {
    static FakeClock clock;
    return clock;
}

QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

Container &testContainer() {
    static Container container;
    return container;
}

// The open dialog answers the path the test set (none: cancelled).
class ScriptedDialogs : public FileDialogs {
public:
    std::optional<QString> next;
    QCoro::Task<std::optional<QString>> openFile(QString) override { co_return std::exchange(next, std::nullopt); }
    QCoro::Task<std::optional<QString>> openImage(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QUrl>> saveFile(QString, QString, QByteArray) override { co_return std::nullopt; }
};

ScriptedDialogs &dialogs() {
    static ScriptedDialogs d;
    return d;
}

class TestProbe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    // Writes bytes (given as hex) to a file of the home directory and returns its path.
    Q_INVOKABLE QString writeFile(const QString &name, const QString &hex) {
        const QString path = QDir(appPath().homeDirPath()).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QByteArray::fromHex(hex.toLatin1()));
        return path;
    }
    Q_INVOKABLE bool exists(const QString &path) const { return QFile::exists(path); }
    Q_INVOKABLE QString scriptPath(const QString &id) const { return appPath().getScriptPath(id.toLongLong()); }
    Q_INVOKABLE QString folderOf(const QString &path) const { return QFileInfo(path).absolutePath(); }
    // What stands at path goes; a plain file (nothing can be written below it) or a folder that
    // is not empty (it cannot be read or removed as a file) takes its place.
    Q_INVOKABLE bool replaceWithFile(const QString &path) {
        remove(path);
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    Q_INVOKABLE bool replaceWithFolder(const QString &path) {
        remove(path);
        QFile inside(path + QStringLiteral("/inside"));
        return QDir().mkpath(path) && inside.open(QIODevice::WriteOnly);
    }
    Q_INVOKABLE void remove(const QString &path) {
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    // The next file the picker answers; "" cancels.
    Q_INVOKABLE void pickNext(const QString &path) {
        dialogs().next = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setDirectoryQueries({[] { return home().filePath(QStringLiteral("home")); },
                             [] { return home().filePath(QStringLiteral("tmp")); },
                             [] { return home().filePath(QStringLiteral("cache")); },
                             [] { return home().filePath(QStringLiteral("downloads")); },
                             [] { return QString(); }});
        setAppClock(&fakeClock());
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        AppLocalizations::load(Locale{QStringLiteral("en")});
        registerAppLocalizationsForQml();
        registerStateBridgeTypes();
        picker().setDialogs(&dialogs());
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        installStateContainer(*engine, testContainer());
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<TestProbe>("ViewsTest", 1, 0, "TestProbe",
                                                [](QQmlEngine *, QJSEngine *) -> QObject * { return new TestProbe; });
    }
    // The pages' last writes (a deletion just before the end) reach the database before the process ends.
    void cleanupTestCase() { settleDatabase(database()); }
};

} // namespace

} // namespace views_qml

QUICK_TEST_MAIN_WITH_SETUP(views_qml, views_qml::Setup)
#include "editor_pages_main.moc"
