#pragma once

// What the screenshot runners share: a count of the warnings logged while rendering (a picture
// taken with a warning fails the run), finding an item by name, and letting the scene settle.

#include <QCoreApplication>
#include <QQuickItem>
#include <QThread>
#include <QtGlobal>

namespace screenshots {

inline int &warningCount() {
    static int count = 0;
    return count;
}

inline QtMessageHandler &previousHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

// Counts warnings and worse from here on, passing every message on as before.
inline void countWarnings() {
    previousHandler() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            ++warningCount();
        previousHandler()(type, context, message);
    });
}

// Items made by views (the navigator's pages) are children of items, not of their QObject parents.
inline QObject *findByName(QQuickItem *item, const QString &name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QObject *found = findByName(child, name))
            return found;
    return nullptr;
}

// The runners draw with the software scene graph, unless OSTREL_SCREENSHOT_BACKEND says otherwise:
// "default" leaves QT_QUICK_BACKEND unset (OpenGL under an X server: the shader effects, such as
// the blur behind dialogs and side sheets, show), any other value is taken as the backend.
inline void chooseBackend() {
    const QByteArray wanted = qgetenv("OSTREL_SCREENSHOT_BACKEND");
    if (wanted.isEmpty())
        qputenv("QT_QUICK_BACKEND", "software");
    else if (wanted == "default")
        qunsetenv("QT_QUICK_BACKEND");
    else
        qputenv("QT_QUICK_BACKEND", wanted);
}

inline void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

} // namespace screenshots
