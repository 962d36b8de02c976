// Included ahead of every source of a grouped test executable (cmake/OstrelTest.cmake,
// ostrel_add_test_group): the test classes of one area share one executable, compiled a batch at a
// time, and each still runs alone as "<group executable> <test name> [Qt Test arguments]".
//
// Qt Test's QTEST_MAIN and QTEST_GUILESS_MAIN each define main(); here they register their class
// instead, under the name of its file ("core_action_test"), and test_group_main.cpp picks the one
// named on the command line. Everything the standalone main did is done the same way: initMain(),
// the application object of the same kind, the test object, the main source path, and the
// application name of the standalone executable (QStandardPaths and QSettings folders depend on it).
#pragma once

#include <QtTest/qtest.h>
#include <QtGui/QGuiApplication>

namespace ostrel_test_group {

// Runs the test of `file` with the arguments of a standalone run, its application named `appName`.
using Runner = int (*)(const char *file, const char *appName, int argc, char **argv);

// Adds a test class to the executable's table; returns true so that it can initialise a static.
bool registerTest(const char *file, const char *className, Runner run);

template <typename T, typename App>
int run(const char *file, const char *appName, int argc, char **argv)
{
    QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<T>();
    App app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(appName));
    T tc;
    QTest::setMainSourcePath(file);
    return QTest::qExec(&tc, argc, argv);
}

} // namespace ostrel_test_group

#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#define QTEST_MAIN(T)                                                                                 \
    [[maybe_unused]] static const bool ostrelTestRegistered_##T =                                      \
        ostrel_test_group::registerTest(__FILE__, #T, &ostrel_test_group::run<T, QGuiApplication>);
#define QTEST_GUILESS_MAIN(T)                                                                         \
    [[maybe_unused]] static const bool ostrelTestRegistered_##T =                                      \
        ostrel_test_group::registerTest(__FILE__, #T, &ostrel_test_group::run<T, QCoreApplication>);

// The main() of a runner that is not a Qt Test (a screenshot runner): `OSTREL_GROUPED_MAIN(name) {
// ... }` defines it as the function `name` and registers it under its file.
#define OSTREL_GROUPED_MAIN(name)                                                                     \
    static int name(int argc, char **argv);                                                           \
    [[maybe_unused]] static const bool ostrelMainRegistered_##name = ostrel_test_group::registerTest(  \
        __FILE__, #name, +[](const char *, const char *appName, int argc, char **argv) {                \
            /* Set before the runner makes its application object, which keeps it. */                   \
            QCoreApplication::setApplicationName(QString::fromLocal8Bit(appName));                      \
            return name(argc, argv);                                                                    \
        });                                                                                             \
    static int name(int argc, char **argv)
