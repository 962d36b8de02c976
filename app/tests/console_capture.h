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
};
