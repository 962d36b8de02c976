// Included ahead of every source of the Qt Quick test executable (app/tests/CMakeLists.txt): as
// test_group.h does for Qt Test, QUICK_TEST_MAIN_WITH_SETUP registers the file's setup instead of
// defining main(). The folder of tst_*.qml files comes from the command line ("-input <folder>"),
// which the table of named tests gives each entry (test_group_main.cpp).
#pragma once

#include "test_group.h"
#include "quick_test_setup.h"

#include <QtQuickTest/quicktest.h>

namespace ostrel_test_group {

template <typename Setup>
int runQuick(const char *file, const char *appName, const char *name, int argc, char **argv)
{
    QTest::setMainSourcePath(file);
    // Set before Qt Quick Test makes the application object, which keeps it.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(appName));
    Setup setup;
    QuickTestSetup failing(&setup);
    return quick_test_main_with_setup(argc, argv, name, nullptr, &failing);
}

} // namespace ostrel_test_group

#undef QUICK_TEST_MAIN_WITH_SETUP
#define QUICK_TEST_MAIN_WITH_SETUP(name, Setup)                                                       \
    [[maybe_unused]] static const bool ostrelQuickTestRegistered_##name = ostrel_test_group::registerTest( \
        __FILE__, #name, +[](const char *file, const char *appName, int argc, char **argv) {            \
            return ostrel_test_group::runQuick<Setup>(file, appName, #name, argc, argv);                  \
        });
