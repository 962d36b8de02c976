#pragma once

// The precompiled header of the App tests: App's own (Qt, QCoro, nlohmann/json, the state
// container) and Qt Test. Built once by app_tests_pch and reused by every test that links App.

#include "precompiled.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
