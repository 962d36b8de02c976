/*
 * Shows QML file dialogs from C++ coroutines and turns the user's answer into a path or URL. The
 * three public methods pass their settings to ask, which has unavailableReason try the needed
 * imports, creates a dialog, waits on a FileDialogAnswer and reads the chosen file. Cancelling
 * gives an empty result, while a dialog that cannot be made raises MessageException.
 */
#include "application/quick_file_dialogs.h"

#include "common/common_print.h"
#include "common/errors.h"
#include "l10n/app_localizations.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <memory>

QuickFileDialogs::QuickFileDialogs(QQmlEngine &engine, QQuickWindow *window) : _engine(&engine), _window(window) {}

QStringList QuickFileDialogs::requiredModules() {
    return {QStringLiteral("QtQuick.Dialogs"), QStringLiteral("QtQuick.Dialogs.quickimpl"),
            QStringLiteral("Qt.labs.folderlistmodel"), QStringLiteral("QtQuick.Layouts"),
            QStringLiteral("QtQuick.Templates"), QStringLiteral("QtQuick.Controls.impl")};
}

// Compiles a small QML document that imports each module and makes a bare QtObject; with the six
// default modules it has eight lines. The outcome is cached, failure included, until
// setRequiredModules clears it. _engine must not be null, which ask checks first.
QString QuickFileDialogs::unavailableReason() {
    if (_checked)
        return *_checked;
    QString probe = QStringLiteral("import QtQml\n");
    for (const QString &module : std::as_const(_modules))
        probe += QStringLiteral("import ") + module + QLatin1Char('\n');
    probe += QStringLiteral("QtObject {}\n");
    QQmlComponent component(_engine);
    component.setData(probe.toUtf8(), QUrl());
    std::unique_ptr<QObject> object(component.isReady() ? component.create() : nullptr);
    _checked = object ? QString() : component.errorString().simplified();
    return *_checked;
}

QCoro::Task<std::optional<QString>> QuickFileDialogs::openFile(QString initialDir) {
    const std::optional<QUrl> url = co_await ask(0, initialDir, QStringList(), QString());
    // The caller gets a path, so a URL that is not a local file is treated like a cancelled
    // dialog.
    if (!url || !url->isLocalFile())
        co_return std::nullopt;
    co_return url->toLocalFile();
}

QCoro::Task<std::optional<QString>> QuickFileDialogs::openImage(QString initialDir) {
    const QStringList filters{QString::fromLatin1("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")};
    const std::optional<QUrl> url = co_await ask(0, initialDir, filters, QString());
    if (!url || !url->isLocalFile())
        co_return std::nullopt;
    co_return url->toLocalFile();
}

QCoro::Task<std::optional<QUrl>> QuickFileDialogs::saveFile(QString initialDir, QString fileName, QByteArray bytes) {
    Q_UNUSED(bytes); // the picker writes them where the user chose
    // The suggested file needs a full path, so an empty folder becomes the home directory: a.yaml
    // in /home/u gives /home/u/a.yaml.
    const QString folder = initialDir.isEmpty() ? QDir::homePath() : initialDir;
    co_return co_await ask(2, folder, QStringList(), QDir(folder).filePath(fileName));
}

QCoro::Task<std::optional<QUrl>> QuickFileDialogs::ask(int fileMode, QString folder, QStringList nameFilters,
                                                        QString selected) {
    if (!_engine)
        co_return std::nullopt;
    QString reason = unavailableReason();
    std::unique_ptr<QObject> dialog;
    if (reason.isEmpty()) {
        QQmlComponent component(_engine);
        component.setData("import QtQuick.Dialogs\nFileDialog {}\n", QUrl());
        dialog.reset(component.create());
        if (!dialog)
            reason = component.errorString().simplified();
    }
    if (!dialog) {
        commonPrint().log(QStringLiteral("file dialog unavailable: ") + reason, LogLevel::warning);
        // The task keeps the exception and rethrows it at the co_await in the public methods, so
        // their callers can tell it from a cancel.
        throw MessageException(currentAppLocalizations().fileDialogUnavailable(reason));
    }
    dialog->setProperty("fileMode", fileMode);
    if (!folder.isEmpty())
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
    if (!nameFilters.isEmpty())
        dialog->setProperty("nameFilters", nameFilters);
    if (!selected.isEmpty())
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(selected));
    if (_window)
        dialog->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow *>(_window.data())));
    // Joins the dialog's two signals into one, so a single co_await covers both outcomes. It lives
    // in the coroutine frame, as the dialog does, and so survives the suspension.
    FileDialogAnswer answer;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &answer, SLOT(accept()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &answer, SLOT(reject()));
    QMetaObject::invokeMethod(dialog.get(), "open");
    const bool accepted = co_await qCoro(&answer, &FileDialogAnswer::answered);
    if (!accepted)
        co_return std::nullopt;
    co_return dialog->property("selectedFile").toUrl();
}
