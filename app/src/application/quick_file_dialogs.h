#pragma once

// The platform's file dialogs for the picker: Qt Quick's FileDialog, made in the root view's
// engine when asked for and destroyed when it closes.

#include "common/picker.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QQmlEngine;
class QQuickWindow;

// Waits for one dialog's answer.
class FileDialogAnswer : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void accept() { Q_EMIT answered(true); }
    void reject() { Q_EMIT answered(false); }
Q_SIGNALS:
    void answered(bool accepted);
};

class QuickFileDialogs : public FileDialogs {
public:
    QuickFileDialogs(QQmlEngine &engine, QQuickWindow *window);

    QCoro::Task<std::optional<QString>> openFile(QString initialDir) override;
    QCoro::Task<std::optional<QString>> openImage() override;
    QCoro::Task<std::optional<QUrl>> saveFile(QString initialDir, QString fileName, QByteArray bytes) override;

private:
    // fileMode: FileDialog.OpenFile (0) or FileDialog.SaveFile (2).
    QCoro::Task<std::optional<QUrl>> ask(int fileMode, QString folder, QStringList nameFilters, QString selected);

    QPointer<QQmlEngine> _engine;
    QPointer<QQuickWindow> _window;
};
