/*
 * Checks how a captured exception becomes the text shown to the user. A data-driven test pairs
 * error factories with expected English messages and passes what they build, as an exception_ptr,
 * to userFacingErrorMessage. The fakes implement the core's failure interfaces, so the
 * classification is exercised without a running core. Two further tests call the partial
 * classifiers directly and switch the language. The loaded localization is shared by the whole
 * process, so English is loaded before the first test and again after the Japanese one.
 */
#include "l10n/app_localizations.h"
#include "l10n/user_facing_error.h"

#include "common/errors.h"
#include "profile_and_network/http_client.h"

#include <QTest>

#include <functional>
#include <memory>

namespace {

// Stand-ins shaped like the core and HTTP errors that implement the classification interfaces.
class FakeCoreMethodException : public AppException, public CoreMethodFailure {
public:
    // The message goes to the base class, whose _message both failureMessage() and toString() read
    // back; the code is kept here alone.
    FakeCoreMethodException(QString code, QString message) : AppException(message), _code(std::move(code)) {}
    QString code() const override { return _code; }
    QString failureMessage() const override { return _message; }
    // Deliberately unlike the plain message: the "core other code" row would fail if this form
    // reached the user instead of failureMessage().
    QString toString() const override { return QStringLiteral("CoreMethodException(%1, %2, null)").arg(_code, _message); }

private:
    QString _code;
};

// Carries two descriptions of the same failure. The expected text ends in "HTTP 404 Not Found", so
// the reason phrase must come from the response and not from the exception's own "status 404".
HttpException notFound() {
    HttpResponse response;
    response.statusCode = 404;
    response.reasonPhrase = QStringLiteral("Not Found");
    return HttpException(HttpFailureKind::badResponse, QStringLiteral("status 404"), response);
}

class FakeLaunchException : public AppException, public CoreLaunchFailure {
public:
    // An empty osError stands for a launch that failed without a system error code, a case the
    // table covers separately from a code that is present but unrelated to blocking.
    explicit FakeLaunchException(std::optional<int> osError) : AppException(QStringLiteral("launch failed")), _osError(osError) {}
    std::optional<int> launchOsError() const override { return _osError; }

private:
    std::optional<int> _osError;
};

using ErrorFactory = std::function<std::exception_ptr()>;

// Arguments are taken and captured by value, so a factory stays valid after the data function
// returns and builds a new exception on each call. A string literal decays to a const char
// pointer, which suits std::runtime_error.
template <typename E, typename... Args> ErrorFactory make(Args... args) {
    return [=] { return std::make_exception_ptr(E(args...)); };
}

} // namespace

// QTest stores table cells by meta-type, so addColumn and QFETCH need this declaration, and it has
// to stand outside any namespace.
Q_DECLARE_METATYPE(ErrorFactory)

class UserFacingErrorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AppLocalizations::load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt}); }

    void messages_data() {
        QTest::addColumn<ErrorFactory>("error");
        QTest::addColumn<QString>("expected");
        const QString network = QStringLiteral("Network error, please check your connection and try again");
        const QString unknown = QStringLiteral("Unknown network error");
        // The code decides here: the message "x" must not appear in the result. With an unlisted
        // code such as no_response, the core's own message is shown instead.
        QTest::newRow("core request_error") << make<FakeCoreMethodException>(QStringLiteral("request_error"), QStringLiteral("x")) << unknown;
        QTest::newRow("core request_bad_response")
            << make<FakeCoreMethodException>(QStringLiteral("request_bad_response"), QStringLiteral("x")) << network;
        QTest::newRow("core other code")
            << make<FakeCoreMethodException>(QStringLiteral("no_response"), QStringLiteral("Core did not answer getConfig"))
            << "Core did not answer getConfig";
        QTest::newRow("http bad response") << ErrorFactory([] { return std::make_exception_ptr(notFound()); })
                                           << "The server answered with an error: HTTP 404 Not Found";
        QTest::newRow("http time-out") << make<HttpException>(HttpFailureKind::timeout, QString())
                                       << "The server did not answer in time";
        QTest::newRow("http cancelled") << make<HttpException>(HttpFailureKind::cancelled, QString())
                                        << "The download was cancelled";
        // A connection cut off midway shares the generic text with request_error, whereas a
        // refused connection has wording of its own, checked in followsTheLocale().
        QTest::newRow("http cut off") << make<HttpException>(HttpFailureKind::connectionError, QString()) << unknown;
        QTest::newRow("launch blocked 1260")
            << make<FakeLaunchException>(std::optional<int>(1260))
            << "Windows refused to run OstrelCore.exe (error 1260). An app control policy such as Smart App Control or "
               "AppLocker blocks unsigned programs; allow Ostrel in that policy or turn it off, then try again.";
        QTest::newRow("launch blocked 225") << make<FakeLaunchException>(std::optional<int>(225))
                                            << "Windows refused to run OstrelCore.exe (error 225). An app control policy such as Smart App Control or "
                                               "AppLocker blocks unsigned programs; allow Ostrel in that policy or turn it off, then try again.";
        // Error 2 is not one of the blocking codes, so the launch classifier passes and the
        // exception's general text form is used, the same as with no code at all.
        QTest::newRow("launch other os error") << make<FakeLaunchException>(std::optional<int>(2)) << "AppException: launch failed";
        QTest::newRow("launch without os error") << make<FakeLaunchException>(std::optional<int>()) << "AppException: launch failed";
        QTest::newRow("message exception") << make<MessageException>(QStringLiteral("Profile is broken")) << "Profile is broken";
        QTest::newRow("app exception") << make<AppException>(QStringLiteral("bad")) << "AppException: bad";
        QTest::newRow("std exception") << make<std::runtime_error>("disk full") << "disk full";
        // A thrown int matches no exception class, which exercises the last fallback.
        QTest::newRow("not an exception") << ErrorFactory([] { return std::make_exception_ptr(42); }) << "unknown error";
    }
    void messages() {
        QFETCH(ErrorFactory, error);
        QFETCH(QString, expected);
        QCOMPARE(userFacingErrorMessage(error(), currentAppLocalizations()), expected);
    }

    // Each partial classifier returns an empty optional for errors it does not handle, which lets
    // a caller go on to the next one. A core failure with the unlisted code "x" counts as not
    // being a network error.
    void partsAnswerNoneOutsideTheirKind() {
        AppLocalizations &l10n = currentAppLocalizations();
        QVERIFY(!networkErrorMessage(FakeCoreMethodException(QStringLiteral("x"), QStringLiteral("y")), l10n));
        QVERIFY(!networkErrorMessage(MessageException(QStringLiteral("m")), l10n));
        QVERIFY(!coreLaunchBlockedMessage(notFound(), l10n));
        // 577 is a further blocking code, absent from the table; comparing with the localized tip
        // itself keeps this check independent of the wording.
        QCOMPARE(*coreLaunchBlockedMessage(FakeLaunchException(577), l10n), l10n.coreBlockedByPolicyTip(577));
    }

    void followsTheLocale() {
        AppLocalizations &l10n = AppLocalizations::load(Locale{QStringLiteral("ja"), std::nullopt, std::nullopt});
        QCOMPARE(userFacingErrorMessage(std::make_exception_ptr(HttpException(HttpFailureKind::connectionRefused, {})), l10n),
                 QStringLiteral("サーバーが接続を拒否しました"));
        // Restores the language that the expected texts of the other tests are written in.
        AppLocalizations::load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt});
    }
};

QTEST_GUILESS_MAIN(UserFacingErrorTest)
#include "user_facing_error_test.moc"
