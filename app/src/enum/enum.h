#pragma once

// Application log levels; the default level of a log call is info.
enum class LogLevel { debug, info, warning, error, silent };
