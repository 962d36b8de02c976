/*
 * Joins an error and its stack trace into one text for the clipboard; copy() first passes both
 * through textOf(), so values of different types can be given.
 */
#include "ui/views/app/init_error_report.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSValue>

QString InitErrorReport::report(const QString &error, const QString &stackTrace) {
    return QStringLiteral("=== ERROR ===\n") + error + QStringLiteral("\n\n=== STACK TRACE ===\n") + stackTrace;
}

QString InitErrorReport::textOf(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return {};
    // The exact type is compared too, because canConvert() also accepts types that merely convert
    // to QJSValue.
    if (value.canConvert<QJSValue>() && value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toString();
    return value.toString();
}

void InitErrorReport::copy(const QVariant &error, const QVariant &stackTrace) {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(report(textOf(error), textOf(stackTrace)));
}
