/*
 * Decides when the application's own caption strip shows, paints the environment ribbon and passes
 * the view's size on to the theme and the state. The strip's state is recomputed from the watched
 * layout and version cells and from the window its parent item is in, and it signals only when the
 * answer changes. The ribbon is drawn in a rotated frame over a blurred shadow that is computed
 * once and shared by all ribbons.
 */
#include "ui/views/managers/manager_views.h"

#include "manager/app_state_manager.h"
#include "providers/actions/theme_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "ui/kit/theme.h"

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtMath>

#include <cmath>
#include <vector>

// ---- caption strip ----

bool WindowHeaderState::shown() const { return _shown; }

// Without a parent item, or while the item is in no window, the answer is false, so the strip
// stays hidden until windowChanged leads to another update.
bool WindowHeaderState::titleBarHidden() const {
    const auto *item = qobject_cast<const QQuickItem *>(parent());
    const QQuickWindow *window = item ? item->window() : nullptr;
    return window && window->flags().testFlag(Qt::FramelessWindowHint);
}

void WindowHeaderState::subscribe(Container &container) {
    // The former connection goes first, or a repeated subscribe would run update twice for each
    // window change.
    disconnect(_windowChange);
    if (auto *item = qobject_cast<QQuickItem *>(parent()))
        _windowChange = connect(item, &QQuickItem::windowChanged, this, &WindowHeaderState::update);
    _mobile.watch(container, isMobileViewProvider);
    _version.watch(container, versionProvider);
}

void WindowHeaderState::unsubscribe() {
    disconnect(_windowChange);
    _mobile.reset();
    _version.reset();
    update();
}

void WindowHeaderState::update() {
    const bool *mobile = _mobile.current();
    const int *version = _version.current();
    // A cell without a value yet hides the strip. A mobile view on version 11 in a frameless
    // window shows it; version 10 does not.
    const bool shown = mobile && version && headerShown(*mobile, *version, titleBarHidden());
    if (shown == _shown)
        return;
    _shown = shown;
    Q_EMIT shownChanged();
}

// ---- environment ribbon ----

QString AppEnvInfo::ribbonText() const {
    try {
        return AppEnvRules::ribbonText(globalState().appEnv());
    } catch (...) {
        // Start-up has not named the environment: nothing to mark.
        return {};
    }
}

namespace {

// The ribbon's shadow: its rectangle blurred (a Gaussian of the blur radius), with room around.
const QImage &ribbonShadow(int &margin) {
    // Built on the first call and kept in statics. With a blur of 6, sigma is about 3.96 and the
    // margin 12, three sigmas rounded up, so the 36 by 12 strip becomes a 60 by 36 image. The
    // caller needs the margin to place the image around the strip.
    static QImage image;
    static int room = 0;
    if (image.isNull()) {
        const double sigma = CornerRibbon::shadowBlur * 0.57735 + 0.5;
        room = static_cast<int>(std::ceil(sigma * 3));
        const int w = static_cast<int>(CornerRibbon::offset * 2) + 2 * room;
        const int h = static_cast<int>(CornerRibbon::height) + 2 * room;
        std::vector<double> alpha(static_cast<std::size_t>(w * h), 0.0);
        for (int y = room; y < h - room; ++y)
            for (int x = room; x < w - room; ++x)
                alpha[static_cast<std::size_t>(y * w + x)] = 1.0;
        std::vector<double> kernel(static_cast<std::size_t>(2 * room + 1));
        double sum = 0;
        for (int i = -room; i <= room; ++i)
            sum += kernel[static_cast<std::size_t>(i + room)] = std::exp(-(i * i) / (2 * sigma * sigma));
        // Weights that sum to 1 spread the strip's opacity without adding to it.
        for (double &k : kernel)
            k /= sum;
        // A Gaussian splits into a horizontal and a vertical pass, which takes 25 samples per
        // pixel and pass instead of 625 at once. Samples outside the image count as transparent.
        auto blur = [&](bool horizontal) {
            std::vector<double> out(alpha.size(), 0.0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double acc = 0;
                    for (int i = -room; i <= room; ++i) {
                        const int sx = horizontal ? x + i : x, sy = horizontal ? y : y + i;
                        if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                            acc += alpha[static_cast<std::size_t>(sy * w + sx)] * kernel[static_cast<std::size_t>(i + room)];
                    }
                    out[static_cast<std::size_t>(y * w + x)] = acc;
                }
            alpha.swap(out);
        };
        blur(true);
        blur(false);
        image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        const QColor c = CornerRibbon::shadowColor;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int a = static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y * w + x)] * c.alpha()));
                // The image format stores premultiplied colours, so the pixel must be converted
                // before it is written.
                image.setPixel(x, y, qPremultiply(qRgba(c.red(), c.green(), c.blue(), a)));
            }
    }
    margin = room;
    return image;
}

} // namespace

CornerRibbon::CornerRibbon(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void CornerRibbon::setText(const QString &text) {
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged();
    update();
}

void CornerRibbon::setRightToLeft(bool rtl) {
    if (rtl == _rightToLeft)
        return;
    _rightToLeft = rtl;
    // Both properties notify through textChanged, so a change of direction has to emit it too.
    Q_EMIT textChanged();
    update();
}

void CornerRibbon::paint(QPainter *painter) {
    if (_text.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The end corner is the top right, or the top left from right to left.
    painter->translate(_rightToLeft ? 0 : width(), 0);
    painter->rotate(_rightToLeft ? -45 : 45);
    // In the rotated frame y points from the corner into the item. The strip covers x from -18 to
    // 18 and y from 6 to 18, which puts its outer edge 18 from the corner.
    const QRectF strip(-offset, offset - height, offset * 2, height);
    int margin = 0;
    const QImage &shadow = ribbonShadow(margin);
    painter->drawImage(strip.topLeft() - QPointF(margin, margin), shadow);
    painter->fillRect(strip, color);
    QFont font;
    font.setWeight(QFont::Black);
    // Fractional pixel size: draw at ten times the size, scaled down.
    font.setPixelSize(static_cast<int>(std::lround(fontSize * 10)));
    painter->setFont(font);
    painter->setPen(Qt::white);
    painter->translate(strip.center());
    painter->scale(0.1, 0.1);
    // The origin is now the strip's centre and one unit a tenth of a pixel, so this 360 by 120
    // rectangle covers exactly the 36 by 12 strip.
    painter->drawText(QRectF(-offset * 10, -height * 5, offset * 20, height * 10), Qt::AlignCenter, _text);
    painter->restore();
}

// ---- view size ----

void ViewSizeReporter::report(double width, double height) {
    // The theme gets the width even when no state container is found for this object.
    Theme::instance().setWindowWidth(width);
    if (Container *container = stateContainerOf(this))
        container->notifier(themeActionProvider).updateViewSize(QSizeF(width, height));
}
