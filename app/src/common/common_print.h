#pragma once

#include "enum/enum.h"

#include <QString>
#include <functional>

// Writes the application's log lines: "[APP] <text>" to the console at once and, once the
// application is attached, to the in-app log list through the installed sink.
class CommonPrint {
public:
    using Sink = std::function<void(const QString &line, LogLevel level)>;
    using Console = std::function<void(const QString &line)>;

    void log(const QString &text, LogLevel level = LogLevel::info);

    // Installed when the application is attached; an empty sink detaches again.
    void setSink(Sink sink);
    bool attached() const { return static_cast<bool>(_sink); }

    // Replaces the console writer (tests read the console through this); empty restores stderr.
    void setConsole(Console console);

private:
    Sink _sink;
    Console _console;
};

CommonPrint &commonPrint();
