#pragma once

// The start-up error screen's report: the error and its stack trace as one text, and copying it.

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

class InitErrorReport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit InitErrorReport(QObject *parent = nullptr) : QObject(parent) {}

    // "=== ERROR ===\n<error>\n\n=== STACK TRACE ===\n<stack trace>".
    static QString report(const QString &error, const QString &stackTrace);
    // The text form of any value QML holds: strings as they are, absent values empty.
    Q_INVOKABLE static QString textOf(const QVariant &value);
    // Puts the report on the clipboard.
    Q_INVOKABLE static void copy(const QVariant &error, const QVariant &stackTrace);
};
