/*
 * Checks the map that whmcs_view::serviceItem builds for one service, and the line that
 * failureText gives for a session state. The data-driven tests pass a service from plan() together
 * with a fixed today, then compare single map entries with English texts, so the locale has to be
 * loaded before the first of them runs. Due dates, traffic and credentials are varied separately,
 * which keeps each expected text tied to one input.
 */
#include "l10n/app_localization_delegate.h"
#include "providers/state/whmcs_session.h"
#include "ui/views/billing/whmcs_view_state.h"

#include <QTest>

namespace {

// A fixed date handed to serviceItem keeps the day counts independent of the day the tests run.
const QDate kToday(2026, 3, 10);
// 1 << 30 is 1,073,741,824 bytes; the qint64 operand keeps products such as 120 * kGiB from
// overflowing an int.
constexpr qint64 kGiB = qint64(1) << 30;

// Only the due date and the traffic vary. The id 7 and the status "Active" are fixed, and the
// traffic rows rely on that status for the end of their row text.
WhmcsService plan(std::optional<QDateTime> due = std::nullopt, std::optional<WhmcsTraffic> traffic = std::nullopt) {
    return WhmcsService{.id = 7, .productName = QStringLiteral("Pro"), .status = QStringLiteral("Active"),
                        .nextDueDate = due, .traffic = traffic};
}

// The late hour proves that days are counted by date and not by elapsed time. Local time matters
// as well: in a zone five hours behind UTC, 23:30 is already 04:30 of the next day in UTC, so a
// conversion would shift the expected date.
QDateTime dueIn(int days) { return QDateTime(kToday.addDays(days), QTime(23, 30), Qt::LocalTime); }

} // namespace

class WhmcsViewStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { loadStartupLocale(QStringLiteral("en")); }

    // The days left count calendar days; the hint shows from today on, the warning from a week
    // before the due date on, overdue included.
    void validity_data() {
        QTest::addColumn<std::optional<QDateTime>>("due");
        QTest::addColumn<QString>("validity");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("warning");
        QTest::newRow("never") << std::optional<QDateTime>() << "Never expires" << "" << false;
        QTest::newRow("today") << std::optional(dueIn(0)) << "2026-03-10" << "0 days left" << true;
        QTest::newRow("tomorrow") << std::optional(dueIn(1)) << "2026-03-11" << "1 day left" << true;
        // Seven days is the last count that still warns; the next row, with eight, is the first
        // without a warning.
        QTest::newRow("a week") << std::optional(dueIn(7)) << "2026-03-17" << "7 days left" << true;
        QTest::newRow("eight days") << std::optional(dueIn(8)) << "2026-03-18" << "8 days left" << false;
        // A past date drops the hint instead of showing a negative count, but keeps the warning.
        QTest::newRow("overdue") << std::optional(dueIn(-1)) << "2026-03-09" << "" << true;
    }
    void validity() {
        QFETCH(std::optional<QDateTime>, due);
        QFETCH(QString, validity);
        QFETCH(QString, hint);
        QFETCH(bool, warning);
        const QVariantMap item = whmcs_view::serviceItem(plan(due), 0, kToday);
        // A key missing from the map also reads as an empty string or false, so the rows expecting
        // those values cannot tell a missing entry from an empty one.
        QCOMPARE(item.value("validity").toString(), validity);
        QCOMPARE(item.value("daysLeftHint").toString(), hint);
        QCOMPARE(item.value("dueWarning").toBool(), warning);
    }

    void traffic_data() {
        QTest::addColumn<std::optional<WhmcsTraffic>>("traffic");
        QTest::addColumn<QString>("quota");
        QTest::addColumn<QString>("usage");
        QTest::addColumn<double>("percent");
        QTest::addColumn<bool>("overLimit");
        QTest::addColumn<QString>("remaining");
        QTest::addColumn<QString>("row");
        using T = std::optional<WhmcsTraffic>;
        // Without traffic the row text is the status alone, with no separator in front of it.
        QTest::newRow("none") << T() << "Not available" << "" << 0.0 << false << "" << "Active";
        // An unknown limit turns the quota into "Unlimited" and leaves out both the share and the
        // remaining amount.
        QTest::newRow("unlimited") << T(WhmcsTraffic{.used = 3 * kGiB, .limit = 0, .limitKnown = false}) << "Unlimited"
                                   << "3GB" << 0.0 << false << "" << "3GB  \u00B7  Active";
        QTest::newRow("half") << T(WhmcsTraffic{.used = 50 * kGiB, .limit = 100 * kGiB, .limitKnown = true}) << "100GB"
                              << "50GB / 100GB" << 0.5 << false << "Remaining 50GB" << "50GB / 100GB  \u00B7  Active";
        // 90 / 100 = 0.9 already sets overLimit although 10GB remain: the flag starts at this
        // share, not at the full quota.
        QTest::newRow("at 90 %") << T(WhmcsTraffic{.used = 90 * kGiB, .limit = 100 * kGiB, .limitKnown = true}) << "100GB"
                                 << "90GB / 100GB" << 0.9 << true << "Remaining 10GB" << "90GB / 100GB  \u00B7  Active";
        // 120 of 100 gives a share of 1.2, shown as 1.0, and the remaining -20GB is shown as 0B.
        // Only the usage text keeps the real figure.
        QTest::newRow("over the limit") << T(WhmcsTraffic{.used = 120 * kGiB, .limit = 100 * kGiB, .limitKnown = true})
                                        << "100GB" << "120GB / 100GB" << 1.0 << true << "Remaining 0B"
                                        << "120GB / 100GB  \u00B7  Active";
    }
    void traffic() {
        QFETCH(std::optional<WhmcsTraffic>, traffic);
        QFETCH(QString, quota);
        QFETCH(QString, usage);
        QFETCH(double, percent);
        QFETCH(bool, overLimit);
        QFETCH(QString, remaining);
        QFETCH(QString, row);
        const QVariantMap item = whmcs_view::serviceItem(plan(std::nullopt, traffic), 0, kToday);
        QCOMPARE(item.value("proxyTraffic").toString(), quota);
        QCOMPARE(item.value("hasTraffic").toBool(), traffic.has_value());
        QCOMPARE(item.value("usageText").toString(), usage);
        QCOMPARE(item.value("percent").toDouble(), percent);
        QCOMPARE(item.value("overLimit").toBool(), overLimit);
        QCOMPARE(item.value("remainingText").toString(), remaining);
        QCOMPARE(item.value("rowDetails").toString(), row);
        // plan() never sets normalTraffic, and its absence reads as "Unlimited", unlike the
        // missing proxy traffic, which reads as "Not available".
        QCOMPARE(item.value("normalTraffic").toString(), QStringLiteral("Unlimited"));
    }

    void namesStatusAndCredentials() {
        // This id is 2^53 + 1, the first whole number a double cannot hold. Passed through a
        // JavaScript number it would become 9007199254740992, so the test fails if the id is ever
        // handed on as a number.
        WhmcsService s{.id = 9007199254740993, .status = QString(), .billingCycle = QStringLiteral("Monthly"),
                       .uuid = QStringLiteral("u-1"), .password = QStringLiteral("pw")};
        // The second argument is the id of the active service; it equals the service's own id
        // here, which makes isActive true.
        const QVariantMap item = whmcs_view::serviceItem(s, 9007199254740993, kToday);
        // The id stays exact as text; an unnamed plan is called by its id.
        QCOMPARE(item.value("id").toString(), QStringLiteral("9007199254740993"));
        QCOMPARE(item.value("label").toString(), QStringLiteral("Service #9007199254740993"));
        QVERIFY(item.value("isActive").toBool());
        // With neither a status nor traffic there is nothing to join, so no stray separator may
        // remain.
        QCOMPARE(item.value("rowDetails").toString(), QString());
        // Only the entries with a value, in their order; the password marked secret.
        QStringList keys;
        for (const QVariant &entry : item.value("credentials").toList()) {
            const QVariantMap e = entry.toMap();
            keys << e.value("key").toString();
            QCOMPARE(e.value("secret").toBool(), e.value("key") == QStringLiteral("password"));
        }
        // The order is the one serviceItem sets, not the order of the struct's fields, where
        // billingCycle comes first.
        QCOMPARE(keys, (QStringList{"password", "uuid", "billingCycle"}));
        QVERIFY(!whmcs_view::serviceItem(s, 0, kToday).value("isActive").toBool());
    }

    void failureTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<WhmcsErrorKind>>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        using K = std::optional<WhmcsErrorKind>;
        // The status travels through the data table as an int and is cast back to WhmcsStatus when
        // the state is built.
        const int failure = int(WhmcsStatus::failure);
        // For config and network failures the text depends on the kind alone, and the message is
        // dropped.
        QTest::newRow("config") << failure << K(WhmcsErrorKind::config) << "ignored" << "Server address is not configured";
        QTest::newRow("network") << failure << K(WhmcsErrorKind::network) << "ignored" << "Network request failed";
        // A server failure shows the server's own message; when that is empty, as in the next row,
        // a general text takes its place.
        QTest::newRow("server message") << failure << K(WhmcsErrorKind::server) << "Invalid login" << "Invalid login";
        QTest::newRow("server silent") << failure << K(WhmcsErrorKind::server) << "" << "Login failed";
        // A refresh that failed while signed in leaves the form's line empty.
        QTest::newRow("signed in") << int(WhmcsStatus::loggedIn) << K(WhmcsErrorKind::network) << "x" << "";
    }
    void failureTexts() {
        QFETCH(int, status);
        QFETCH(std::optional<WhmcsErrorKind>, kind);
        QFETCH(QString, message);
        QFETCH(QString, text);
        const WhmcsSessionState state{.status = WhmcsStatus(status), .errorKind = kind, .errorMessage = message};
        QCOMPARE(whmcs_view::failureText(state), text);
    }
};

QTEST_GUILESS_MAIN(WhmcsViewStateTest)

#include "whmcs_view_state_test.moc"
