/*
 * Wraps one SubscriptionInfo for QML: the writable figures go into it, and the texts are worked
 * out from it again on each read, so no formatted copy can grow stale. Every property shares the
 * one changed signal, so a single emission makes bindings re-read inputs and results alike. The
 * static formatters need no instance and also serve the getters here.
 */
#pragma once

// The figures of a subscription as the subscription views show them: used and total traffic,
// the share used (0..1) and the expiry date or "Never expires", with the views' labels.

#include "models/profile.h"

#include <QObject>
#include <QQmlEngine>

// QML numbers are doubles, hence the double properties over qint64 fields. A double holds whole
// numbers exactly up to 2^53, and larger values may be rounded on the way through.
class SubscriptionText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double upload READ upload WRITE setUpload NOTIFY changed)
    Q_PROPERTY(double download READ download WRITE setDownload NOTIFY changed)
    Q_PROPERTY(double total READ total WRITE setTotal NOTIFY changed)
    Q_PROPERTY(double expire READ expire WRITE setExpire NOTIFY changed)
    Q_PROPERTY(bool hasTotal READ hasTotal NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString usedText READ usedText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY changed)
    Q_PROPERTY(QString expireText READ expireText NOTIFY changed)
    Q_PROPERTY(QString trafficUsageLabel READ trafficUsageLabel NOTIFY changed)
    Q_PROPERTY(QString usedTrafficLabel READ usedTrafficLabel NOTIFY changed)
    Q_PROPERTY(QString totalTrafficLabel READ totalTrafficLabel NOTIFY changed)
    Q_PROPERTY(QString expireTimeLabel READ expireTimeLabel NOTIFY changed)

public:
    explicit SubscriptionText(QObject *parent = nullptr);

    // Takes bytes as a whole number; usedText passes the sum of both directions, so 3 up and 5
    // down are formatted as 8.
    static QString amount(qint64 bytes);
    static QString expiry(qint64 expire);

    double upload() const { return static_cast<double>(_info.upload); }
    double download() const { return static_cast<double>(_info.download); }
    double total() const { return static_cast<double>(_info.total); }
    double expire() const { return static_cast<double>(_info.expire); }
    void setUpload(double v) { set(_info.upload, v); }
    void setDownload(double v) { set(_info.download, v); }
    void setTotal(double v) { set(_info.total, v); }
    void setExpire(double v) { set(_info.expire, v); }
    void setInfo(const SubscriptionInfo &info);

    // A total of 0 stands for no total, not for an allowance of zero bytes.
    bool hasTotal() const { return _info.total != 0; }
    double progress() const;
    QString usedText() const { return amount(_info.upload + _info.download); }
    QString totalText() const { return amount(_info.total); }
    QString trafficText() const { return usedText() + QStringLiteral(" / ") + totalText(); }
    QString expireText() const { return expiry(_info.expire); }
    QString trafficUsageLabel() const;
    QString usedTrafficLabel() const;
    QString totalTrafficLabel() const;
    QString expireTimeLabel() const;

Q_SIGNALS:
    void changed();

private:
    // The setters' common path. It takes the field by reference, so each field passed must be
    // exactly a qint64.
    void set(qint64 &field, double v);
    SubscriptionInfo _info;
};
