#pragma once

// The system's open and save dialogs, and reading a subscription link from a QR code in a picked
// picture. The dialogs themselves come from the interface through the FileDialogs port; without
// one every dialog counts as cancelled.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

struct PickedFile {
    QString name;
    QString path;
    QByteArray bytes;
};

// The platform's file dialogs. Each answers none when the user cancelled.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // One file to open, starting in initialDir: its path.
    virtual QCoro::Task<std::optional<QString>> openFile(QString initialDir) = 0;
    // One picture, starting in initialDir: its path.
    virtual QCoro::Task<std::optional<QString>> openImage(QString initialDir) = 0;
    // Where to save the bytes, offered under fileName in initialDir: the chosen location.
    virtual QCoro::Task<std::optional<QUrl>> saveFile(QString initialDir, QString fileName, QByteArray bytes) = 0;
};

class Picker {
public:
    // Where the open dialogs start: the user's downloads folder when it exists, else the user's home.
    static QString startFolder();

    void setDialogs(FileDialogs *dialogs) { _dialogs = dialogs; }

    // The picked file with its content; a file over sizeLimit bytes fails with the localised
    // "fileTooLarge".
    QCoro::Task<std::optional<PickedFile>> pickerFile(qint64 sizeLimit);
    // The http, https or ftp link in the QR code of a picked picture; a picture without such a
    // code fails with the localised "pleaseUploadValidQrcode".
    QCoro::Task<std::optional<QString>> pickerConfigQRCode();
    // Writes the bytes where the user chose (local files only); the chosen location.
    QCoro::Task<std::optional<QUrl>> saveFile(QString fileName, QByteArray bytes);
    // Offers the file at path (created empty when missing) under fileName and writes its bytes
    // where the user chose. A file of the client's private folder (a temporary copy) is deleted
    // afterwards, saved or not; any other file stays.
    QCoro::Task<std::optional<QUrl>> saveFileWithPath(QString fileName, QString path);

private:
    FileDialogs *_dialogs = nullptr;
};

Picker &picker();

// The raw text of the first QR code in the picture file; none when it cannot be read or holds none.
std::optional<QString> readQrCode(const QString &imagePath);
