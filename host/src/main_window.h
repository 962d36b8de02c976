#pragma once

#include <QQuickWindow>

// The one main window. It is created hidden and stays hidden until the application shows it
// (after its first frame, unless it launches silently); the host itself never shows it, so
// closing or hiding it never ends the process either.
class MainWindow : public QQuickWindow {
    Q_OBJECT

public:
    MainWindow();

Q_SIGNALS:
    // The quit shortcut (Ctrl+Q) was pressed in the window.
    void quitShortcutPressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
