#pragma once

// The dialogs of the application over the root view, reachable from anywhere through the
// Dialogs port: messages, the disclaimer, the list of update results, external links, notices
// (through the status-message overlay) and the snack bar.

#include "providers/state/global_state.h"

#include <QObject>
#include <QQmlEngine>

class DialogService : public QObject, public Dialogs {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit DialogService(QObject *parent) : QObject(parent) {}
    static DialogService &instance();
    static DialogService *create(QQmlEngine *, QJSEngine *);

    void showNotifier(const QString &text, MessageLevel level = MessageLevel::info) override;
    QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions options) override;
    // Agreed: true; anything else, also a dismissal: false.
    QCoro::Task<bool> showDisclaimer();
    QCoro::Task<std::optional<bool>> showAllUpdatingMessagesDialog(QList<UpdatingMessage> messages);
    // Asks first; opens only http and https links, and only when confirmed.
    QCoro::Task<> openUrl(QString url);
    // A short floating note at the bottom for 1500 ms.
    Q_INVOKABLE void showSnackBar(const QString &text);
    // The message dialog with its default title and buttons, showing message as plain text;
    // nobody waits for its answer.
    Q_INVOKABLE void showMessageText(const QString &message);

    static bool isOpenableUrl(const QUrl &url);

Q_SIGNALS:
    void snackBarRequested(const QString &text);
};
