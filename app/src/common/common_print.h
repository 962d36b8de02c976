#pragma once

#include "common/base_enums.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Writes the application's log lines: "[APP] <text>" to the console at once and, once the
// application is attached, to the in-app log list through the installed sink.
//
// Any thread may log. The sink belongs to the event loop of the thread that installed it (where
// the log list lives): a line logged on that thread reaches it at once, a line logged on another
// thread is handed to that event loop and reaches the sink there, in the order it was logged.
class CommonPrint {
public:
    using Sink = std::function<void(const QString &line, LogLevel level)>;
    using Console = std::function<void(const QString &line)>;

    CommonPrint();
    ~CommonPrint();

    void log(const QString &text, LogLevel level = LogLevel::info);

    // Installed when the application is attached, on the thread whose event loop holds the log
    // list; an empty sink detaches again.
    void setSink(Sink sink);
    bool attached() const;

    // Replaces the console writer (tests read the console through this); empty restores stderr.
    void setConsole(Console console);

private:
    void deliverHandedOver(const QString &line, LogLevel level);

    mutable QMutex _sinkMutex;
    Sink _sink;
    std::unique_ptr<QObject> _sinkContext; // lives on the sink's thread; receives handed-over lines
    Console _console;
};

CommonPrint &commonPrint();
