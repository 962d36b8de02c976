#include "main_window.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QKeySequence>

MainWindow::MainWindow() {
    setTitle(QStringLiteral("Kyv Access"));
    resize(1000, 700);
    setMinimumSize(QSize(380, 480));
    // The content item follows the window's size while it is still hidden, so the application's
    // root lays out at the window's size before the first show.
    contentItem()->setSize(size());
    connect(this, &QWindow::widthChanged, contentItem(), [this](int width) { contentItem()->setWidth(width); });
    connect(this, &QWindow::heightChanged, contentItem(), [this](int height) { contentItem()->setHeight(height); });
}

void MainWindow::keyPressEvent(QKeyEvent *event) {
    // Handled here rather than by a QShortcut: a QApplication only matches window shortcuts of
    // widget windows. Ctrl+Q also where the platform theme binds no quit key.
    if (event->matches(QKeySequence::Quit)
        || QKeySequence(event->keyCombination()) == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
        event->accept();
        Q_EMIT quitShortcutPressed();
        return;
    }
    QQuickWindow::keyPressEvent(event);
}
