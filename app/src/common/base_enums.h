#pragma once

// The closed value sets the foundation itself works with: the level of a log line, the units of a
// traffic figure, the tags of the process-wide throttler and debouncer, and the pages whose texts
// it names. The other shared enumerations (enum/enum.h) build on it.

#include "common/enum_meta.h"

// Application log levels; the default level of a log call is info.
OSTREL_ENUM(LogLevel, debug, info, warning, error, silent)

OSTREL_ENUM(TrafficUnit, B, KB, MB, GB, TB)

OSTREL_ENUM(FunctionTag, updateConfig, updateGroups, applyProfile, savePreferences, changeProxy, checkIp,
            updateDelay, autoLaunch, renderPause, logs, requests, loadedProvider, suspend, coreErrorNotifier)

OSTREL_ENUM(PageLabel, dashboard, proxies, profiles, tools, logs, requests, resources, connections, login)
