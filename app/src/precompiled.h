#pragma once

// The headers that nearly every unit of App parses: Qt, QCoro, nlohmann/json and the state
// container. Compiled once per build into a precompiled header (CMake's target_precompile_headers)
// and put in front of every unit of App, so no unit parses them again. Only stable headers belong
// here: a change to any of them rebuilds every unit.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QGuiApplication>
#include <QJSValue>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "providers/cells.h"
