#pragma once

// The loop the views' screenshot runners share: a showcase component drawn for each of its pages
// in the light and the dark scheme at 500 and 1000 px, each picture saved under the build folder's
// screenshots/ as "<prefix>-<page>-<light|dark>-<width>.png".

#include "../screenshot_support.h"
#include "ui/kit/theme.h"
#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <cstdio>
#include <functional>

namespace screenshots {

// A page named "warm-up" is drawn and dropped: the first window drawn takes the scheme late.
// `configure` sets the fresh root's properties before it is shown, `show` runs the page's steps
// once it is; `tearDown`, when given, runs before the root goes. Answers the exit status: 1 when a root or a picture could not be made, or
// when a warning was logged.
using ShowcaseStep = std::function<void(QQuickItem *root, const QString &page)>;

inline int renderShowcases(QQmlComponent &component, const QString &prefix, const QStringList &pages,
                           const ShowcaseStep &configure, const ShowcaseStep &show,
                           const std::function<void()> &tearDown = {}) {
    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    int status = 0;
    for (const QString &page : pages)
        for (bool dark : {false, true})
            for (int width : {500, 1000}) {
                Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
                Theme::instance().setWindowWidth(width);
                QQuickWindow window;
                window.resize(width, 760);
                auto *root = qobject_cast<QQuickItem *>(component.create());
                if (!root)
                    return 1;
                if (configure)
                    configure(root, page);
                root->setParentItem(window.contentItem());
                root->setSize(QSizeF(width, 760));
                window.show();
                settle();
                show(root, page);
                if (page != u"warm-up") {
                    const QString name =
                        QStringLiteral("%1/%2-%3-%4-%5.png").arg(outDir, prefix, page, dark ? "dark" : "light").arg(width);
                    if (!window.grabWindow().save(name)) {
                        std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                        status = 1;
                    }
                    std::printf("%s\n", qPrintable(name));
                }
                if (tearDown)
                    tearDown();
                delete root;
                settle();
            }
    if (warningCount() > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", warningCount());
        return 1;
    }
    return status;
}

} // namespace screenshots
