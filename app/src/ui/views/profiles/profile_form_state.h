#pragma once

// The states behind adding, editing and previewing one profile. The views only lay out and ask;
// what is valid, what is stored and when the current profile is applied again is decided here.

#include "models/profile.h"
#include "providers/container.h"

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>

#include <qcoro/qcoroqmltask.h>

#include <optional>

// The add sheet: a profile from a subscription address, a picked file or the QR code of a
// picked picture. The work is started and not waited for; the actions report their own outcome.
class AddProfileState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit AddProfileState(QObject *parent = nullptr) : QObject(parent) {}
    explicit AddProfileState(Container &container, QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    // The address prompt's message: empty, or not an http or https address; "" when acceptable.
    Q_INVOKABLE static QString urlError(const QString &text);
    Q_INVOKABLE void addFromUrl(const QString &url);
    Q_INVOKABLE void addFromFile();
    Q_INVOKABLE void addFromQrCode();

private:
    Container *_container = nullptr;
};

// The edit form of one profile: its initial field values, the stored file's size and age, the
// configuration edited or uploaded and waiting to be saved, the field checks and the save. When
// the form goes away, the current profile is applied again.
class ProfileFormState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The profile's id as decimal text; read once, when the form starts.
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileChanged)
    Q_PROPERTY(bool found READ found NOTIFY profileChanged)
    Q_PROPERTY(QString label READ label NOTIFY profileChanged)
    Q_PROPERTY(QString url READ url NOTIFY profileChanged)
    Q_PROPERTY(bool hasUrl READ hasUrl NOTIFY profileChanged)
    Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY profileChanged)
    Q_PROPERTY(QString intervalText READ intervalText NOTIFY profileChanged)
    // The editor's title: the label, or the id when the label is empty.
    Q_PROPERTY(QString editorTitle READ editorTitle NOTIFY profileChanged)
    Q_PROPERTY(bool hasFileInfo READ hasFileInfo NOTIFY fileInfoChanged)
    Q_PROPERTY(QString fileSize READ fileSize NOTIFY fileInfoChanged)
    Q_PROPERTY(QString fileTime READ fileTime NOTIFY fileInfoChanged)
    // A configuration waits to be saved.
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    // The configuration text as last loaded or edited; undefined before.
    Q_PROPERTY(QVariant fileText READ fileText NOTIFY pendingChanged)

public:
    explicit ProfileFormState(QObject *parent = nullptr) : QObject(parent) {}
    ~ProfileFormState() override;
    // For tests without QML.
    ProfileFormState(Container &container, qint64 profileId, QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QString profileId() const { return _profileId; }
    void setProfileId(const QString &id);
    bool found() const { return _profile.has_value(); }
    QString label() const { return _profile ? _profile->label : QString(); }
    QString url() const { return _profile ? _profile->url : QString(); }
    bool hasUrl() const { return !url().isEmpty(); }
    bool autoUpdate() const { return _profile && _profile->autoUpdate; }
    QString intervalText() const;
    QString editorTitle() const;
    bool hasFileInfo() const { return _fileSize.has_value(); }
    QString fileSize() const;
    QString fileTime() const;
    bool pending() const { return _fileData.has_value(); }
    QVariant fileText() const { return _fileText ? QVariant(*_fileText) : QVariant(); }

    // The field checks: the message under the field, "" when valid.
    Q_INVOKABLE static QString nameError(const QString &text);
    Q_INVOKABLE static QString urlError(const QString &text);
    Q_INVOKABLE static QString intervalError(const QString &text);

    // The text to open in the editor: the one last edited, else the stored file's; undefined when
    // the profile has no file.
    Q_INVOKABLE QVariant loadFileText();
    // The editor closed with a text: it becomes the pending configuration (nothing is stored).
    Q_INVOKABLE void acceptEditedText(const QString &text);
    // The core's verdict on a text: "" when valid or when the check itself failed (shown as a
    // dialog).
    Q_INVOKABLE QCoro::QmlTask validateText(const QString &text);
    // Picks a file whose bytes become the pending configuration; true when one was picked.
    Q_INVOKABLE QCoro::QmlTask upload();
    // Whether saving asks to turn automatic update off: a pending configuration on a profile
    // with an address and automatic update on.
    Q_INVOKABLE bool asksAutoUpdateOff(const QString &url, bool autoUpdate) const;
    // Stores the form (fields checked first); true when the form may close. Without a pending
    // configuration the record is stored at once, and a changed address is downloaded 300 ms
    // later in the background; with one, the file is checked by the core and replaced first.
    Q_INVOKABLE QCoro::QmlTask confirm(const QString &label, const QString &url, bool autoUpdate,
                                       const QString &intervalText, bool turnAutoUpdateOff);

    // The C++ side of confirm, for tests.
    QCoro::Task<bool> confirmTask(QString label, QString url, bool autoUpdate, QString intervalText,
                                  bool turnAutoUpdateOff);

Q_SIGNALS:
    void profileChanged();
    void fileInfoChanged();
    void pendingChanged();

private:
    void attach(Container &container);
    void load();
    void setFileInfo(std::optional<qint64> size, std::optional<QDateTime> modified);
    void takePending(QByteArray bytes);
    QCoro::Task<bool> uploadTask();
    QCoro::Task<QString> validateTextTask(QString text);

    Container *_container = nullptr;
    QString _profileId;
    std::optional<Profile> _profile;
    std::optional<qint64> _fileSize;
    std::optional<QDateTime> _fileModified;
    std::optional<QString> _fileText;
    std::optional<QByteArray> _fileData;
};

// The final configuration a profile produces with its overrides and the settings patch, built
// once when the preview opens; undefined until it has been built ("" after a failure, which has
// been reported).
class ProfilePreviewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    // The profile's shown label.
    Q_PROPERTY(QString title READ title NOTIFY profileIdChanged)
    Q_PROPERTY(QVariant content READ content NOTIFY contentChanged)

public:
    explicit ProfilePreviewState(QObject *parent = nullptr) : QObject(parent) {}

    void classBegin() override {}
    void componentComplete() override;

    QString profileId() const { return _profileId; }
    void setProfileId(const QString &id);
    QString title() const;
    QVariant content() const { return _content ? QVariant(*_content) : QVariant(); }

Q_SIGNALS:
    void profileIdChanged();
    void contentChanged();

private:
    QCoro::Task<> build();

    Container *_container = nullptr;
    QString _profileId;
    std::optional<QString> _content;
};
