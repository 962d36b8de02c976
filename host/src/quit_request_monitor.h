#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Turns every way of asking this process to quit into one signal, and stops each of them from
// ending the process: SIGTERM, SIGINT and SIGHUP (through a self-pipe, so the handler does no
// more than write a byte), a quit event sent to the application object (QCoreApplication::quit(),
// the session manager ending the session), the desktop's log-out (commitDataRequest, whose
// shutdown is cancelled), and whatever else is handed to request() (the main window's quit
// shortcut).
// Only one monitor may exist at a time: the signal handlers are process-wide.
class QuitRequestMonitor : public QObject {
    Q_OBJECT

public:
    explicit QuitRequestMonitor(QObject *parent = nullptr);
    ~QuitRequestMonitor() override;

    void request(const QString &source) { Q_EMIT quitRequested(source); }

Q_SIGNALS:
    // One emission per request; `source` names it ("SIGTERM", "quit", "log-out", "shortcut").
    void quitRequested(const QString &source);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readSignals();

    QSocketNotifier *_notifier = nullptr;
};
