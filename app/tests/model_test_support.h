#pragma once

// Helpers shared by the data-model tests: fixture files and captured log lines.

#include "console_capture.h"
#include "common/common_print.h"
#include "common/json.h"

#include <QFile>
#include <QStringList>
#include <QTest>

// A JSON fixture below app/tests/fixtures/models/.
inline Json modelFixture(const QString &name) {
    QFile file(QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/models/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return Json::parse(file.readAll().toStdString());
}

inline Json parseJson(const QString &text) { return Json::parse(text.toStdString()); }

using LogCapture = ConsoleCapture;

// The message of the exception thrown by f, or a marker when it throws nothing.
template <typename F>
QString thrownMessage(F &&f) {
    try {
        f();
    } catch (const AppException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// The keys of a JSON object, in order.
inline QStringList jsonKeys(const Json &object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}
