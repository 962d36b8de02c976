/*
 * Checks that the theme reacts live to the settings held in a state container, both on a directly
 * built object and through QML, and that desktop accent and motion preferences are read over
 * D-Bus. The first two tests need no bus: they edit container state and compare the theme at once.
 * The last starts a private bus daemon and puts a fake portal and the client on separate
 * connections in one process. Its reads therefore go through runTask, whose event loop lets the
 * fake answer while the client's coroutine is suspended.
 */
#include "console_capture.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/accent_color.h"
#include "ui/kit/reduced_motion.h"
#include "ui/kit/theme.h"
#include "ui/kit/theme_cells.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "task_test_support.h"

namespace {

// The portal's settings object on a private bus: answers Read with a (ddd) accent colour, an
// error, or nothing for unknown keys.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Read looks at these fields on each call, so a test can change the answer between two reads
    // without registering the object again.
    double r = 0, g = 0, b = 0;
    QString errorName; // answer with this error when set
    // GNOME's animation switch and the portal's own reduced-motion setting, when the desktop has them.
    std::optional<bool> enableAnimations;
    // Unset means the key is unknown and gets the NotFound reply, which differs from a stored 0.
    std::optional<uint> reducedMotion;

Q_SIGNALS:
    // ExportAllSignals on registration relays this to the bus, so emitting it locally reaches the
    // client connection as a D-Bus signal.
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key) {
        // Checked before the key, so a set errorName fails reads of all keys. sendErrorReply has
        // already answered the call, so the empty value returned after it is not sent.
        if (!errorName.isEmpty()) {
            sendErrorReply(errorName, QStringLiteral("portal broke"));
            return {};
        }
        // Tests whether the optional is set, not its value: a stored false is still answered, as
        // false.
        if (ns == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations") && enableAnimations)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(*enableAnimations)));
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("reduced-motion") && reducedMotion)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(*reducedMotion)));
        // The two motion keys fall through to here when unset, and so get the same NotFound as a
        // key the fake has never heard of.
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("accent-color")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        // Grouping the three doubles in a structure gives the D-Bus signature (ddd); without it
        // they would be three separate arguments.
        QDBusArgument colour;
        colour.beginStructure();
        colour << r << g << b;
        colour.endStructure();
        // The portal's Read wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(colour))));
    }
};

} // namespace

class ThemeCellsTest : public QObject {
    Q_OBJECT

    static void setTheme(Container &c, const std::function<void(ThemeProps &)> &change) {
        // The change is applied to a copy of the current settings, so successive calls add up:
        // pure black set early in a test still holds after later mode or colour changes.
        c.notifier(themeSettingProvider).update([&](const ThemeProps &t) {
            ThemeProps next = t;
            change(next);
            return next;
        });
    }

private Q_SLOTS:
    // The theme follows mode, system brightness, pure black, text scale and seed live.
    void themeFollowsSettings() {
        // Dark mode is paired with a light system brightness, so a dark result can only come from
        // the explicit mode.
        Config config;
        config.themeProps.primaryColor = 0xFF3366AA;
        config.themeProps.themeMode = ThemeMode::dark;
        auto container = createAppContainer(AppState{.brightness = Brightness::light}, config);
        Theme theme(nullptr);
        theme.follow(container.get());
        const auto variant = config.themeProps.schemeVariant;
        QVERIFY(theme.dark());
        QCOMPARE(theme.scheme(), color::schemeFromSeed(0xFF3366AA, true, variant));
        QCOMPARE(theme.textScale(), 1.0);

        // Created after follow(), so the single signal counted below belongs to the pure black
        // change alone.
        QSignalSpy colours(&theme, &Theme::colorsChanged);
        setTheme(*container, [](ThemeProps &t) { t.pureBlack = true; });
        QCOMPARE(theme.surface(), QColor(Qt::black));
        QCOMPARE(colours.count(), 1);

        // System mode takes the system's brightness; pure black leaves a light scheme alone.
        setTheme(*container, [](ThemeProps &t) { t.themeMode = ThemeMode::system; });
        QVERIFY(!theme.dark());
        QCOMPARE(theme.scheme(), color::schemeFromSeed(0xFF3366AA, false, variant));
        // Pure black was never switched off, so the surface turns black again as soon as the
        // system goes dark.
        container->notifier(systemBrightnessProvider).setValue(Brightness::dark);
        QVERIFY(theme.dark());
        QCOMPARE(theme.surface(), QColor(Qt::black));

        setTheme(*container, [](ThemeProps &t) { t.primaryColor = 0xFF00AA00; });
        QCOMPARE(theme.primary(), QColor::fromRgba(color::schemeFromSeed(0xFF00AA00, true, variant).primary));

        // Text scale: the stored one only when enabled, clamped.
        QSignalSpy type(&theme, &Theme::typographyChanged);
        // A disabled scale of 1.3 leaves the effective value at 1.0, so no typography signal may
        // fire.
        setTheme(*container, [](ThemeProps &t) { t.textScale = {.enable = false, .scale = 1.3}; });
        QCOMPARE(theme.textScale(), 1.0);
        QCOMPARE(type.count(), 0);
        setTheme(*container, [](ThemeProps &t) { t.textScale = {.enable = true, .scale = 1.3}; });
        QCOMPARE(theme.textScale(), 1.3);
        // The stored 3 is above the upper limit and comes out as 1.4.
        setTheme(*container, [](ThemeProps &t) { t.textScale = {.enable = true, .scale = 3}; });
        QCOMPARE(theme.textScale(), 1.4);

        // Without a primary colour the platform's accent seeds the scheme.
        setTheme(*container, [](ThemeProps &t) { t.primaryColor.reset(); });
        container->notifier(dynamicColorProvider).set({.fallback = 0xFFAA3300});
        QCOMPARE(theme.primary(), QColor::fromRgba(color::schemeFromSeed(0xFFAA3300, true, variant).primary));

        // The theme is dark at this point, so switching the container to light would show if it
        // were still being followed.
        theme.follow(nullptr);
        setTheme(*container, [](ThemeProps &t) { t.themeMode = ThemeMode::light; });
        QVERIFY(theme.dark()); // no longer following
    }

    // The engine's Theme follows the container installed on that engine.
    void qmlThemeFollowsItsEngine() {
        Config config;
        config.themeProps.themeMode = ThemeMode::light;
        config.themeProps.textScale = {.enable = true, .scale = 1.2};
        auto container = createAppContainer(AppState{}, config);
        QQmlEngine engine;
        installStateContainer(engine, *container);
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Ostrel.Widgets\n"
                          "QtObject { property real scale: Theme.textScale; property bool dark: Theme.dark }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("scale").toDouble(), 1.2);
        QCOMPARE(object->property("dark").toBool(), false);
        setTheme(*container, [](ThemeProps &t) { t.themeMode = ThemeMode::dark; });
        QCOMPARE(object->property("dark").toBool(), true);
        // The shared instance lets go of the container here, because the container is local and
        // ends with this function.
        Theme::instance().follow(nullptr);
    }

    // The accent colour and the reduced-motion setting over a real (private) session bus with a
    // stand-in portal.
    void accentColourFromPortal() {
        QProcess daemon;
        // With --nofork the daemon stays a direct child that terminate() can reach, and
        // --print-address writes the address the connections need as a line on its output.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        QVERIFY(daemon.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        {
            QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
            QVERIFY(client.isConnected());
            // Captures from here on, so the emptiness check after the colour cases also covers the
            // read made with no portal present.
            ConsoleCapture console;

            // No portal on the bus: none, quietly.
            QCOMPARE(runTask(readPortalAccentColor(client)), std::nullopt);

            QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
            FakePortal portal;
            QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
            // The name is claimed after the object is registered, so a client that finds the
            // service can also reach its settings object.
            QVERIFY(server.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

            struct Case {
                double r, g, b;
                std::optional<QRgb> expected;
            };
            // Channels scale from 0..1 to 0..255: 0.2, 0.4 and 0.6 become 51, 102 and 153. One
            // component out of range, such as 1.5, rejects the whole colour instead of being
            // clamped.
            for (const Case &c : {Case{0.2, 0.4, 0.6, qRgb(51, 102, 153)}, Case{1, 0, 0, qRgb(255, 0, 0)},
                                  Case{-1, -1, -1, std::nullopt} /* the portal's "none chosen" */,
                                  Case{0.5, 1.5, 0.5, std::nullopt}}) {
                portal.r = c.r, portal.g = c.g, portal.b = c.b;
                QCOMPARE(runTask(readPortalAccentColor(client)), c.expected);
            }
            QVERIFY(console.lines.isEmpty());

            // Unlike a missing portal, this error must be logged, though the result is still no
            // colour.
            portal.errorName = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
            QCOMPARE(runTask(readPortalAccentColor(client)), std::nullopt);
            QVERIFY(console.contains(QStringLiteral("Failed to get accent color: org.freedesktop.DBus.Error.AccessDenied")));

            // Reduced motion: GNOME's animation switch, unless the portal has its own setting; the
            // watcher follows the portal's change signal.
            portal.errorName.clear();
            // Both motion keys are unset, so the result is unknown rather than false.
            QCOMPARE(runTask(readPortalReducedMotion(client)), std::nullopt);
            // The switch has the opposite sense: animations off means reduced motion on.
            portal.enableAnimations = false;
            QCOMPARE(runTask(readPortalReducedMotion(client)), std::optional<bool>(true));
            portal.enableAnimations = true;
            QCOMPARE(runTask(readPortalReducedMotion(client)), std::optional<bool>(false));
            // Animations are still enabled here, which alone would give false, so true shows that
            // the portal's own setting wins.
            portal.reducedMotion = 1u;
            QCOMPARE(runTask(readPortalReducedMotion(client)), std::optional<bool>(true));
            // Falls back to the enabled animation switch, which is why the watcher's first report
            // is expected to be false.
            portal.reducedMotion.reset();
            // Starts empty so that a reported false can be told from no report at all.
            std::optional<bool> applied;
            ReducedMotionWatcher watcher(client, [&](bool reduced) { applied = reduced; });
            QTRY_COMPARE(applied, std::optional<bool>(false));
            // The fake's enableAnimations stays true, so a fresh Read would still give false; the
            // expected true has to come from the value carried by the signal.
            Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                                         QDBusVariant(false));
            QTRY_COMPARE(applied, std::optional<bool>(true));
            Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("font-name"),
                                         QDBusVariant(QStringLiteral("Sans 11")));
            // That nothing happens cannot be polled for, so the event loop runs for a fixed 20 ms
            // to give an unwanted update time to arrive.
            QTest::qWait(20);
            QCOMPARE(applied, std::optional<bool>(true));

            server.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
            QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        }
        // Comes after the inner scope, so the watcher, the portal and the connection handles are
        // gone before the bus stops.
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

QTEST_MAIN(ThemeCellsTest)
#include "theme_cells_test.moc"
