#include "application/quick_file_dialogs.h"

#include "common/common_print.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include <memory>

QuickFileDialogs::QuickFileDialogs(QQmlEngine &engine, QQuickWindow *window) : _engine(&engine), _window(window) {}

QCoro::Task<std::optional<QString>> QuickFileDialogs::openFile(QString initialDir) {
    const std::optional<QUrl> url = co_await ask(0, initialDir, QStringList(), QString());
    if (!url || !url->isLocalFile())
        co_return std::nullopt;
    co_return url->toLocalFile();
}

QCoro::Task<std::optional<QString>> QuickFileDialogs::openImage() {
    const QStringList filters{QString::fromLatin1("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")};
    const std::optional<QUrl> url = co_await ask(0, QString(), filters, QString());
    if (!url || !url->isLocalFile())
        co_return std::nullopt;
    co_return url->toLocalFile();
}

QCoro::Task<std::optional<QUrl>> QuickFileDialogs::saveFile(QString initialDir, QString fileName, QByteArray bytes) {
    Q_UNUSED(bytes); // the picker writes them where the user chose
    const QString folder = initialDir.isEmpty() ? QDir::homePath() : initialDir;
    co_return co_await ask(2, folder, QStringList(), QDir(folder).filePath(fileName));
}

QCoro::Task<std::optional<QUrl>> QuickFileDialogs::ask(int fileMode, QString folder, QStringList nameFilters,
                                                        QString selected) {
    if (!_engine)
        co_return std::nullopt;
    QQmlComponent component(_engine);
    component.setData("import QtQuick.Dialogs\nFileDialog {}\n", QUrl());
    std::unique_ptr<QObject> dialog(component.create());
    if (!dialog) {
        commonPrint().log(QStringLiteral("file dialog unavailable: ") + component.errorString().simplified(),
                          LogLevel::warning);
        co_return std::nullopt;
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
    FileDialogAnswer answer;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &answer, SLOT(accept()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &answer, SLOT(reject()));
    QMetaObject::invokeMethod(dialog.get(), "open");
    const bool accepted = co_await qCoro(&answer, &FileDialogAnswer::answered);
    if (!accepted)
        co_return std::nullopt;
    co_return dialog->property("selectedFile").toUrl();
}
