#pragma once

// Jobs that run in a background worker on copies of their input: reading a profile map into the
// parsed profile, joining log lines for export, and encoding a map as YAML.

#include "common/json.h"
#include "models/dravo_config.h"
#include "models/runtime.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// The profile map read as DravoConfig, with `proxyTypeMap` filled: each proxy's type, then each
// group's configuration type text ("url-test"); a group overwrites a proxy of the same name.
DravoConfig buildDravoConfig(const Json &map);
QCoro::Task<DravoConfig> dravoConfigTask(Json map);

// The text forms of the lines, joined by line feeds (none after the last).
QString encodeLogs(const QList<Log> &logs);
QCoro::Task<QString> encodeLogsTask(QList<Log> logs);

// The map as YAML text (Yaml::encode).
QCoro::Task<QString> encodeYamlTask(Json map);
