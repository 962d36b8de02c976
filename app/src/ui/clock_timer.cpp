/*
 * Arms and cancels a one-shot timer on the application clock, and serves the bundled fonts and
 * their icon names. restart hands the clock a callback and keeps the handle, which the callback
 * releases and stop cancels; both report through runningChanged. The font and icon functions share
 * nothing with the timer.
 */
#include "ui/clock_timer.h"

#include <QFontDatabase>
#include <QHash>

void ClockTimer::restart(int ms) {
    _handle = appClock().schedule(std::chrono::milliseconds(ms), [this] {
        // Released before the signals go out: a timeout handler may call restart, and the handle
        // stored then must not be the one let go here.
        _handle.release();
        Q_EMIT runningChanged();
        Q_EMIT timeout();
    });
    Q_EMIT runningChanged();
}

void ClockTimer::stop() {
    _handle.cancel();
    Q_EMIT runningChanged();
}

void loadBundledFonts() {
    // The initialiser of the static runs on the first call only, so later calls do not register
    // the fonts again.
    static const bool loaded = [] {
        for (const char *name : {"JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf", "MaterialIcons-Regular.ttf",
                                 "NotoColorEmoji.ttf"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/ostrel/fonts/") + QLatin1String(name));
        return true;
    }();
    Q_UNUSED(loaded);
}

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
        {57926, QStringLiteral("expand_more")},
        {57695, QStringLiteral("chevron_right")},
        {57569, QStringLiteral("block")},
        {59037, QStringLiteral("vertical_align_top")},
        {61355, QStringLiteral("clear_all")},
        {984666, QStringLiteral("file_download")},
    };
    // An unlisted code point gives a null string.
    return names.value(codePoint);
}
