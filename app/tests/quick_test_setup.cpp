#include "quick_test_setup.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QRegularExpression>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlError>
#include <QtTest/QTest>

namespace ostrel_test_group {

namespace {

// Calls the hook of the file's own setup when it has one.
template <typename... Args>
void forward(QObject *inner, const char *signature, const char *name, Args... args)
{
    if (inner && inner->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature)) >= 0)
        QMetaObject::invokeMethod(inner, name, Qt::DirectConnection, args...);
}

bool isScriptError(const QQmlError &error)
{
    const QString text = error.description();
    return text.contains(QLatin1String("TypeError")) || text.contains(QLatin1String("ReferenceError"));
}

} // namespace

void QuickTestSetup::applicationAvailable()
{
    forward(_inner, "applicationAvailable()", "applicationAvailable");
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    // The engine tells its warnings before it logs them: the pattern is in place when the logged
    // line reaches Qt Test, which then fails the running test function with it.
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors)
            if (isScriptError(error))
                QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(error.toString())));
    });
    forward(_inner, "qmlEngineAvailable(QQmlEngine*)", "qmlEngineAvailable", Q_ARG(QQmlEngine *, engine));
}

void QuickTestSetup::cleanupTestCase()
{
    forward(_inner, "cleanupTestCase()", "cleanupTestCase");
}

} // namespace ostrel_test_group
