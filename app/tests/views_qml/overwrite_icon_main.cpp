// Qt Quick tests of the icon editor: a real database in a temporary home directory holding the
// icon history, a local HTTP server serving pictures, an SVG, a web page and an oversized answer,
// and the nested editing sheet the editor is pushed on. Time is a fake clock the tests move; motion
// is off unless a test turns it on.

#include "../database_test_support.h"
#include "app_test_env.h"

#include "providers/container.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/global_state.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/icon_cache.h"
#include "ui/views/overwrite/overwrite_sheets.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QQmlEngine>
#include <QTcpServer>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_overwrite_icon {

namespace {

Container &testContainer() {
    static Container container;
    return container;
}

QHttpServer &server() {
    static QHttpServer s;
    return s;
}

// Accepts connections and never answers.
QTcpServer &silentServer() {
    static QTcpServer s;
    return s;
}

QStringList &served() {
    static QStringList paths;
    return paths;
}

QByteArray png(QColor color, int side = 32) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QByteArray svgIcon = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
                           "<circle cx=\"12\" cy=\"12\" r=\"10\" fill=\"#3a7\"/></svg>";

void serve(const QString &path, const QByteArray &type, const QByteArray &body) {
    server().route(path, [path, type, body] {
        served() << path;
        return QHttpServerResponse(type, body);
    });
}

} // namespace

class TestProbe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE QString url(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server().serverPorts().value(0)).arg(path);
    }
    Q_INVOKABLE QStringList served() const { return views_overwrite_icon::served(); }
    Q_INVOKABLE QString silentUrl(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(silentServer().serverPort()).arg(path);
    }
    // A picture on disk, outside the web.
    Q_INVOKABLE QString localPicture() const {
        const QString path = QDir(home().path()).filePath(QStringLiteral("local.png"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(png(Qt::red));
        return QUrl::fromLocalFile(path).toString();
    }
    // Replaces the icon history by these addresses, the first used most recently.
    Q_INVOKABLE void setHistory(const QStringList &urls) {
        Batch batch;
        batch.addStep([](SqlConnection &connection) { return connection.execute(QStringLiteral("DELETE FROM \"icon_records\""), {}); });
        await(database().runBatchVoid(std::move(batch)));
        for (auto it = urls.crbegin(); it != urls.crend(); ++it) {
            await(database().iconRecordsDao().put(*it));
            fakeClock().advance(std::chrono::seconds(1));
        }
    }
    // Downloads the addresses into the icon cache, so the rows showing them fetch nothing (and
    // record nothing) later.
    Q_INVOKABLE void cacheIcons(const QStringList &urls) {
        for (const QString &url : urls)
            await(IconFileCache::instance().download(url));
    }
    Q_INVOKABLE QStringList history() const {
        QStringList urls;
        for (const IconRecord &record : await(database().iconRecordsDao().query(QString())))
            urls << record.url;
        return urls;
    }
    Q_INVOKABLE void reset() { views_overwrite_icon::served().clear(); }

    // Opens the nested editing sheet on a proxy group with this icon, as the group list does.
    Q_INVOKABLE RouteHandle *openGroup(QQuickItem *context, const QVariant &builder, const QString &icon) {
        ProxyGroup group;
        group.name = QStringLiteral("Auto");
        if (!icon.isEmpty())
            group.icon = icon;
        return showOverwriteNestedSheet(context, proxyGroupProvider, builder, {proxyGroupProvider.seed(group)}, 7,
                                        [](QQuickItem *, Container &) -> QCoro::Task<bool> { co_return true; });
    }
    // The edited group's icon in the sheet's scope ("" when absent).
    Q_INVOKABLE QString groupIcon(QObject *scope) const {
        return qobject_cast<StateScope *>(scope)->container().read(proxyGroupProvider).icon.value_or(QString());
    }
    // Writes the icon as the group sheet does: the empty text is absent.
    Q_INVOKABLE void setGroupIcon(QObject *scope, const QString &icon) {
        Container &c = qobject_cast<StateScope *>(scope)->container();
        ProxyGroup group = c.read(proxyGroupProvider);
        group.icon = icon.isEmpty() ? std::nullopt : std::optional<QString>(icon);
        c.notifier(proxyGroupProvider).setValue(group);
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        prepareAppTestEnvironment();
        globalState().setDialogs(&DialogService::instance());
        serve(QStringLiteral("/red.png"), "image/png", png(Qt::red));
        serve(QStringLiteral("/blue.png"), "image/png", png(Qt::blue));
        serve(QStringLiteral("/green.png"), "image/png", png(Qt::green));
        serve(QStringLiteral("/mark.svg"), "image/svg+xml", svgIcon);
        // An SVG at an address without the ending, and a picture at one with it.
        serve(QStringLiteral("/mark-svg"), "image/svg+xml", svgIcon);
        serve(QStringLiteral("/picture.svg"), "image/png", png(Qt::yellow));
        serve(QStringLiteral("/page.png"), "text/html", "<html><body>Not found</body></html>");
        // Beyond the icon size limit.
        QByteArray big = png(Qt::gray);
        big.append(QByteArray(2 * 1024 * 1024, '\0'));
        serve(QStringLiteral("/big.png"), "image/png", big);
        server().listen(QHostAddress::LocalHost, 0);
        silentServer().listen(QHostAddress::LocalHost, 0);
        qmlRegisterSingletonType<TestProbe>("OverwriteIconTest", 1, 0, "TestProbe",
                                            [](QQmlEngine *, QJSEngine *) -> QObject * { return new TestProbe; });
    }
    void qmlEngineAvailable(QQmlEngine *engine) { installStateContainer(*engine, testContainer()); }
};

} // namespace views_overwrite_icon

QUICK_TEST_MAIN_WITH_SETUP(views_overwrite_icon, views_overwrite_icon::Setup)
#include "overwrite_icon_main.moc"
