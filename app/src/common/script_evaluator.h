#pragma once

// Override scripts: a user script receives the profile's parsed configuration and returns the
// configuration to use. The evaluation itself is done by the native support library; the caller
// hands it in as a function value (the native bridge's evaluateScript), so this layer knows nothing
// of the library and tests can pass a fake.

#include "common/json.h"

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

// (script text, configuration JSON text) -> output text. Fails with the script's error.
using ScriptEvaluator = std::function<QCoro::Task<QString>(QString script, QString config)>;

// Runs `script` over `config` with `evaluator` and answers the configuration it returns. A
// missing or null "proxy-providers" is set to an empty map first. Fails with MessageException
// carrying the evaluation's error text, with FormatException when the output is no JSON, and with
// MessageException "script did not return a configuration object" when it is JSON but no object.
QCoro::Task<Json> handleEvaluate(QString script, Json config, ScriptEvaluator evaluator);
