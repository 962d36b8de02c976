#pragma once

// The platform's file dialogs for the picker: Qt Quick's FileDialog, made in the root view's
// engine when asked for and destroyed when it closes. Before the first one the modules its
// implementation is built from are loaded on their own: when one is missing, the dialog fails
// with a message saying so (opening it then would end the process).

#include "profile_and_network/picker.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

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

    // The QML modules the dialog's implementation imports.
    static QStringList requiredModules();
    // Replaces the modules checked before the first dialog (tests).
    void setRequiredModules(QStringList modules) { _modules = std::move(modules); _checked.reset(); }

    QCoro::Task<std::optional<QString>> openFile(QString initialDir) override;
    QCoro::Task<std::optional<QString>> openImage(QString initialDir) override;
    QCoro::Task<std::optional<QUrl>> saveFile(QString initialDir, QString fileName, QByteArray bytes) override;

private:
    // fileMode: FileDialog.OpenFile (0) or FileDialog.SaveFile (2).
    QCoro::Task<std::optional<QUrl>> ask(int fileMode, QString folder, QStringList nameFilters, QString selected);
    // Empty when the dialog can be made; else why not.
    QString unavailableReason();

    QPointer<QQmlEngine> _engine;
    QPointer<QQuickWindow> _window;
    QStringList _modules = requiredModules();
    std::optional<QString> _checked;
};
