#pragma once

#include "common/common_print.h"

#include <QStringList>
#include <algorithm>

// Collects the console lines written through commonPrint while alive.
struct ConsoleCapture {
    QStringList lines;
    ConsoleCapture() {
        commonPrint().setConsole([this](const QString &line) { lines << line; });
    }
    ~ConsoleCapture() { commonPrint().setConsole({}); }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    bool contains(const QString &part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(part); });
    }
    // Whether (how often) the exact log line "[APP] <text>" was written.
    bool has(const QString &text) const { return lines.contains(QStringLiteral("[APP] ") + text); }
    qsizetype count(const QString &text) const { return lines.count(QStringLiteral("[APP] ") + text); }
    bool anyContains(const QString &part) const { return contains(part); }
};
