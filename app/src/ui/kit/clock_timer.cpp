/*
 * Provides a one-shot timer on the application clock and two helpers for text and icons. The timer
 * reports its end through signals, the fonts are registered once per process, and icon code points
 * are translated to the ligature names with which the icon font draws them.
 */
#include "ui/kit/clock_timer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>

// Arms a single shot: the callback does not schedule itself again, so a repeating use has to call
// this from its timeout() handler.
void ClockTimer::restart(int ms) {
    _handle = appClock().schedule(std::chrono::milliseconds(ms), [this] {
        // The handle is given up before the signals go out. A timeout() handler may therefore call
        // restart(), and the new handle it stores is not touched by the rest of this callback.
        _handle.release();
        Q_EMIT runningChanged();
        Q_EMIT timeout();
    });
    // Emitted on every call, even when a timer was already armed, so listeners can be told of a
    // state they already know.
    Q_EMIT runningChanged();
}

// Only the callback in restart() emits timeout(), so stopping announces the changed state and
// nothing else.
void ClockTimer::stop() {
    _handle.cancel();
    Q_EMIT runningChanged();
}

void loadBundledFonts() {
    // The initialiser of a function-local static runs once, even with several threads calling, so
    // later calls cost nothing. It needs the application object for the directory below. A font
    // that failed is not tried again.
    static const bool loaded = [] {
        // The fonts ship beside the executable; the font packages' own files serve where they do not
        // (an executable started from elsewhere). Registered by path, so only what is drawn is read.
        const QString shipped = QCoreApplication::applicationDirPath() + QStringLiteral("/assets/fonts/");
        for (const auto &[name, system] : {
                 std::pair{"JetBrainsMono-Regular.ttf", "/usr/share/fonts/truetype/jetbrains-mono/"},
                 std::pair{"JetBrainsMono-Bold.ttf", "/usr/share/fonts/truetype/jetbrains-mono/"},
                 std::pair{"MaterialIcons-Regular.ttf", "/usr/share/fonts/truetype/material-design-icons-iconfont/"},
                 std::pair{"NotoColorEmoji.ttf", "/usr/share/fonts/truetype/noto/"}}) {
            const QString file = QLatin1String(name);
            QString path = shipped + file;
            // Each font is looked up on its own, so shipped and system files may be mixed. If
            // NotoColorEmoji.ttf is not beside the executable, the path becomes
            // /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf.
            if (!QFileInfo::exists(path))
                path = QLatin1String(system) + file;
            // Qt answers -1 for a file that is missing or unreadable. That is only logged, and the
            // remaining fonts are still loaded.
            if (QFontDatabase::addApplicationFont(path) < 0)
                qWarning("Font %s could not be loaded", qPrintable(path));
        }
        return true;
    }();
    // The value itself carries nothing; only the side effect of its initialisation counts.
    Q_UNUSED(loaded);
}

// Several code points may share a name, but each code point can have only one. Keys are written
// partly in decimal and partly in hexadecimal, so compare the numbers before adding one: 0xE159 is
// 57689, a neighbour of 57690 and not the same key. A repeated key would silently keep just one of
// its names.
QString iconNameOf(int codePoint) {
    // Code points used by the views -> ligature names of the Material icon font.
    static const QHash<int, QString> names{
        {57690, QStringLiteral("check_circle")},
        {62638, QStringLiteral("warning")},
        {57912, QStringLiteral("error")},
        {57441, QStringLiteral("adjust")},
        {58372, QStringLiteral("more_vert")},
        {59011, QStringLiteral("settings")},
        {62141, QStringLiteral("extension")},
        {984767, QStringLiteral("speed")},
        {57582, QStringLiteral("flash_on")},
        {59054, QStringLiteral("tab")},
        {59061, QStringLiteral("view_list")},
        {58834, QStringLiteral("sort")},
        {58835, QStringLiteral("sort_by_alpha")},
        {58927, QStringLiteral("sync")},
        {62585, QStringLiteral("file_upload")},
        {61348, QStringLiteral("info")},
        {58172, QStringLiteral("info")},
        {57926, QStringLiteral("expand_more")},
        {57695, QStringLiteral("chevron_right")},
        {57569, QStringLiteral("block")},
        {59037, QStringLiteral("vertical_align_top")},
        {61355, QStringLiteral("clear_all")},
        {984666, QStringLiteral("file_download")},
        // The dashboard.
        {0xECD6, QStringLiteral("speed")},
        {0xE1B3, QStringLiteral("data_usage")},
        {0xE3DB, QStringLiteral("memory")},
        {0xE424, QStringLiteral("network_check")},
        {0xE33D, QStringLiteral("help_outline")},
        {0xE82A, QStringLiteral("call_split")},
        {0xE5F7, QStringLiteral("vpn_lock")},
        {0xE5A1, QStringLiteral("settings_ethernet")},
        {0xE1CB, QStringLiteral("router")},
        {0xE04F, QStringLiteral("add_circle")},
        {0xE21A, QStringLiteral("edit")},
        {0xE550, QStringLiteral("save")},
        {0xE047, QStringLiteral("add")},
        {0xE156, QStringLiteral("check")},
        {0xEC27, QStringLiteral("error_outline")},
        {0xE0A0, QStringLiteral("arrow_upward")},
        {0xE097, QStringLiteral("arrow_downward")},
        // The billing account.
        {0xE043, QStringLiteral("account_circle")},
        {0xE514, QStringLiteral("refresh")},
        {0xE3B3, QStringLiteral("logout")},
        {0xE497, QStringLiteral("person")},
        {0xF37F, QStringLiteral("shopping_cart")},
        {0xF4A0, QStringLiteral("visibility_off")},
        {0xE092, QStringLiteral("arrow_back")},
        {0xE159, QStringLiteral("check_circle")},
        // The profiles page.
        {61453, QStringLiteral("edit")},
        {62625, QStringLiteral("visibility")},
        {60709, QStringLiteral("sync")},
        {984564, QStringLiteral("more_horiz")},
        {57781, QStringLiteral("info_outline")},
        {57744, QStringLiteral("content_copy")},
        {61528, QStringLiteral("save_alt")},
        {61354, QStringLiteral("delete_outline")},
        {984521, QStringLiteral("verified_user")},
        {57862, QStringLiteral("drag_handle")},
        // Adding and editing a profile.
        {60397, QStringLiteral("qr_code")},
        {60811, QStringLiteral("upload_file")},
        {59502, QStringLiteral("link")},
        // The override list editors.
        {57785, QStringLiteral("delete")},
        {58646, QStringLiteral("remove")},
        // The override page: the card's menu entry and the three override types.
        {61503, QStringLiteral("edit_note")},
        {58880, QStringLiteral("tune")},
        {984412, QStringLiteral("code")},
        {57778, QStringLiteral("dashboard_customize")},
        // The custom group pages.
        {57500, QStringLiteral("arrow_forward")},
        {58173, QStringLiteral("info_outline")},
    };
    // An unlisted code point gives an empty string, so an icon newly used by a view needs its
    // entry above.
    return names.value(codePoint);
}
