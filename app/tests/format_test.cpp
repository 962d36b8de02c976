/*
 * Checks the helpers that turn numbers, times, labels, addresses and typed text into what the user
 * sees, by comparing their results with fixed expected values. Table-driven cases come in pairs: a
 * slot ending in _data fills the rows, and Qt Test runs the slot of the same name once per row,
 * which fetches the columns by name. The language loaded last stays in force for the whole
 * process, so cases that need English load it themselves and the one Russian case puts English
 * back at its end.
 */
#include "console_capture.h"
#include "common/date_time_ext.h"
#include "l10n/date_time_l10n.h"
#include "common/num_ext.h"
#include "l10n/page_label_l10n.h"
#include "common/string_ext.h"
#include "common/text_input_limits.h"
#include "l10n/app_localizations.h"
#include "common/common_print.h"

#include <QTest>
#include <cmath>

using namespace NumExt;

namespace {
// Called for its result where a helper takes the localizations as an argument, and for its side
// effect where texts are looked up in the current language, as in pageTexts().
AppLocalizations &english() { return AppLocalizations::load(Locale{QStringLiteral("en"), std::nullopt, std::nullopt}); }

// Doubles, because the helpers take doubles and 10 * GB would not fit a 32-bit int. Powers of two
// are exact in a double, so rows placed right on a unit boundary are not blurred.
constexpr double KB = 1024;
constexpr double MB = KB * 1024;
constexpr double GB = MB * 1024;
constexpr double TB = GB * 1024;
} // namespace

// The slots share no fields, so each can be run alone by name. The current language is the one
// thing that could leak from one to the next.
class FormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void traffic_data() {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("shortValue");
        QTest::newRow("zero") << 0.0 << "0" << "B" << "0";
        QTest::newRow("below KB") << 1023.0 << "1023" << "B" << "1023";
        QTest::newRow("one KB") << KB << "1" << "KB" << "1";
        // 1536 / 1024 is 1.5. The short form keeps no decimals, and the tie goes up to 2.
        QTest::newRow("1.5 KB") << 1536.0 << "1.5" << "KB" << "2";
        // One byte below a megabyte: 1048575 / 1024 is about 1023.999, still under 1024, so the
        // unit stays KB and only then does rounding give 1024. Rounding before choosing the unit
        // would give 1 MB.
        QTest::newRow("unit before rounding") << 1048575.0 << "1024" << "KB" << "1024";
        // 2.25 is exact in binary, so this is a true tie: rounding half to even would give 2.2.
        QTest::newRow("speed 2.25 MB/s ties away") << 2.25 * MB << "2.3" << "MB" << "2";
        QTest::newRow("speed 0.5 KB/s") << 512.0 << "512" << "B" << "512";
        QTest::newRow("speed 10 GB") << 10 * GB << "10" << "GB" << "10";
        // TB is the last unit, so the number grows past 1023 instead of moving on.
        QTest::newRow("no unit past TB") << 1024 * TB << "1024" << "TB" << "1024";
        QTest::newRow("fraction of a byte") << 1.5 << "1.5" << "B" << "2";
        QTest::newRow("negative") << -5.0 << "-5" << "B" << "-5";
        // NaN must not be scaled: it stays in bytes and keeps its own text in both forms.
        QTest::newRow("not a number") << std::nan("") << "NaN" << "B" << "NaN";
    }

    void traffic() {
        QFETCH(double, bytes);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        QFETCH(QString, shortValue);
        // The slot's own name hides the function, hence the qualified call. The parentheses around
        // the braces keep the preprocessor from reading the comma as another macro argument.
        QCOMPARE(NumExt::traffic(bytes), (TrafficShow{value, unit}));
        // Only the short form puts a space before the unit, so value and unit can be joined
        // directly.
        QCOMPARE(shortTraffic(bytes), (TrafficShow{shortValue, " " + unit}));
    }

    void fixedAndScaling() {
        QCOMPARE(fixed(1.0), QStringLiteral("1"));
        QCOMPARE(fixed(1.5), QStringLiteral("1.5"));
        QCOMPARE(fixed(0.0), QStringLiteral("0"));
        QCOMPARE(fixed(2.25), QStringLiteral("2.3"));   // exact tie: away from zero
        QCOMPARE(fixed(-2.25), QStringLiteral("-2.3")); // and below zero too
        QCOMPARE(fixed(0.35), QStringLiteral("0.3"));   // 0.35 is slightly below the tie in binary
        // Rounds to 1024.0, and a zero decimal is dropped from the text.
        QCOMPARE(fixed(1023.96), QStringLiteral("1024"));
        QCOMPARE(fixed(10.0), QStringLiteral("10"));
        QCOMPARE(fixed(100.0), QStringLiteral("100"));

        // Only half of the change in scale is applied: 1.4 turns 10 into 10 * 1.2 = 12, and 0.8
        // turns it into 10 * 0.9 = 9.
        QCOMPARE(ap(10, 1.0), 10.0);
        QCOMPARE(ap(10, 1.4), 12.0);
        QCOMPARE(ap(10, 0.8), 9.0);
        // Unlike ap(), this one never grows the value for a scale above 1; below 1 both agree.
        QCOMPARE(mAp(10, 1.4), 10.0);
        QCOMPARE(mAp(10, 0.8), 9.0);
    }

    void timeText_data() {
        // QTest compares the type streamed into a column with the declared one, so each row spells
        // out the optional instead of passing a bare number.
        QTest::addColumn<std::optional<qint64>>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << std::optional<qint64>() << "00:00:00";
        QTest::newRow("zero") << std::optional<qint64>(0) << "00:00:00";
        QTest::newRow("61 s") << std::optional<qint64>(61000) << "00:01:01";
        // 59 minutes 59.999 seconds: milliseconds are cut off, not rounded up to a full hour.
        QTest::newRow("just under an hour") << std::optional<qint64>(3599999) << "00:59:59";
        // 90061 s is 25 h, 1 min and 1 s. Hours run on past 24, as there is no field for days.
        QTest::newRow("a day and more") << std::optional<qint64>(90061000) << "25:01:01";
        QTest::newRow("100 h") << std::optional<qint64>(360000000) << "100:00:00";
        // Exactly 1000 hours, one more than three digits can show, so the text stops at its
        // highest value.
        QTest::newRow("1000 h") << std::optional<qint64>(3600000000) << "999:59:59";
    }

    void timeText() {
        QFETCH(std::optional<qint64>, ms);
        QFETCH(QString, text);
        QCOMPARE(getTimeText(ms), text);
    }

    void dates() {
        QCOMPARE(getDateStringLast2(5), QStringLiteral("05"));
        QCOMPARE(getDateStringLast2(12), QStringLiteral("12"));
        // Longer numbers lose their leading digits: the last two characters are kept.
        QCOMPARE(getDateStringLast2(123), QStringLiteral("23"));
        const QDateTime moment(QDate(2026, 3, 5), QTime(7, 8, 9, 123));
        QCOMPARE(DateTimeExtension::show(moment), QStringLiteral("2026-03-05"));
        QCOMPARE(DateTimeExtension::showFull(moment), QStringLiteral("2026-03-05 07:08:09"));
        QVERIFY(DateTimeExtension::isBeforeNow(moment, moment.addMSecs(1)));
        // The comparison is strict: a moment is not before itself.
        QVERIFY(!DateTimeExtension::isBeforeNow(moment, moment));
    }

    void relativeAge_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("text");
        const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
        // Dates in 1970 stand for a time that was never set, not for an age of 56 years.
        QTest::newRow("1970") << QDateTime(QDate(1970, 6, 1), QTime(0, 0), Qt::UTC) << "Unknown";
        QTest::newRow("59 s") << now.addSecs(-59) << "Just now";
        QTest::newRow("future") << now.addDays(3) << "Just now";
        QTest::newRow("1 minute") << now.addSecs(-60) << "1 minute ago";
        // 3599 s, one second short of an hour: units are cut down, not rounded. The 23 hours row
        // does the same with 86399 s.
        QTest::newRow("59 minutes") << now.addSecs(-59 * 60 - 59) << "59 minutes ago";
        QTest::newRow("1 hour") << now.addSecs(-3600) << "1 hour ago";
        QTest::newRow("23 hours") << now.addSecs(-23 * 3600 - 3599) << "23 hours ago";
        QTest::newRow("1 day") << now.addDays(-1) << "1 day ago";
        QTest::newRow("29 days") << now.addDays(-29) << "29 days ago";
        QTest::newRow("30 days") << now.addDays(-30) << "1 month ago";
        // Months count as 30 days: 364 / 30 gives 12. A year starts only at 365 days, so "12
        // months" does occur.
        QTest::newRow("364 days") << now.addDays(-364) << "12 months ago";
        QTest::newRow("365 days") << now.addDays(-365) << "1 year ago";
        QTest::newRow("800 days") << now.addDays(-800) << "2 years ago";
    }

    void relativeAge() {
        QFETCH(QDateTime, when);
        QFETCH(QString, text);
        // Must equal the moment in relativeAge_data(), since the rows are offsets from it. UTC
        // keeps the local time zone and clock changes out of the differences.
        const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
        QCOMPARE(DateTimeExtension::getLastUpdateTimeDesc(when, english(), now), text);
    }

    void relativeAgeFollowsLanguage() {
        const QDateTime now(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
        AppLocalizations &russian = AppLocalizations::load(Locale{QStringLiteral("ru"), std::nullopt, std::nullopt});
        // Five takes a different Russian plural form than one or two would, so this also covers
        // the choice of form.
        QCOMPARE(DateTimeExtension::getLastUpdateTimeDesc(now.addSecs(-5 * 60), russian, now),
                 QStringLiteral("5 минут назад"));
        // Puts English back for the slots that follow.
        english();
    }

    void takeFirstValid() {
        // Absent and blank candidates are skipped, and the winner comes back trimmed. When none is
        // left the result is an empty string.
        QCOMPARE(StringExt::takeFirstValid(std::nullopt, {QStringLiteral("  "), QStringLiteral(" a ")}), QStringLiteral("a"));
        QCOMPARE(StringExt::takeFirstValid(QString()), QString());
        QCOMPARE(StringExt::takeFirstValid(QStringLiteral(" x"), {QStringLiteral("y")}), QStringLiteral("x"));
        QCOMPARE(StringExt::takeFirstValid(QStringLiteral("\t"), {std::nullopt}), QString());
    }

    void overwriteLabel_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("next");
        QTest::newRow("plain") << "Work" << "Work(1)";
        QTest::newRow("numbered") << "Work(2)" << "Work(3)";
        QTest::newRow("carry") << "A(9)" << "A(10)";
        // Only the final group is counted up; an earlier number belongs to the name.
        QTest::newRow("last only") << "A(1)(2)" << "A(1)(3)";
        QTest::newRow("not a number") << "A(x)" << "A(x)(1)";
        QTest::newRow("copy") << "Work (copy)" << "Work (copy)(1)";
        QTest::newRow("empty") << "" << "(1)";
        QTest::newRow("number not at end") << "A(2) b" << "A(2) b(1)";
        // In many regular expressions "$" also matches before a final line break, which would
        // wrongly count this number as the end of the label.
        QTest::newRow("line break after number") << "A(2)\n" << "A(2)\n(1)";
        // Twenty digits exceed even an unsigned 64-bit integer, so the group is treated as
        // ordinary text and a new one is appended.
        QTest::newRow("too large") << "A(99999999999999999999)" << "A(99999999999999999999)(1)";
    }

    void overwriteLabel() {
        QFETCH(QString, label);
        QFETCH(QString, next);
        QCOMPARE(StringExt::getOverwriteLabel(label), next);
    }

    // Accepted are http, https and ftp with a host; the scheme's case does not matter.
    void urls_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("url");
        QTest::newRow("https one-letter host") << "https://a" << true;
        QTest::newRow("http with path") << "http://example.com/sub?x=1" << true;
        QTest::newRow("ftp") << "ftp://files.example.com/a" << true;
        QTest::newRow("capital scheme") << "HTTPS://example.com" << true;
        QTest::newRow("mailto") << "mailto:someone@example.com" << false;
        QTest::newRow("empty host") << "http://" << false;
        QTest::newRow("relative") << "/just/a/path" << false;
        QTest::newRow("other scheme") << "file:///etc/hosts" << false;
        QTest::newRow("garbage") << "http://exa mple.com" << false;
    }

    void urls() {
        QFETCH(QString, text);
        QFETCH(bool, url);
        QCOMPARE(StringExt::isUrl(text), url);
    }

    void textHelpers() {
        QVERIFY(StringExt::isSvg(QStringLiteral("icon.svg")));
        QVERIFY(!StringExt::isSvg(QStringLiteral("icon.SVG")));
        QCOMPARE(StringExt::toMd5(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        QCOMPARE(StringExt::toMd5(QStringLiteral("ü")), QStringLiteral("c03410a5204b21cd8229ff754688d743")); // of the UTF-8 bytes

        // Captures the log from here on, to tell the quiet misses from the one that is reported.
        ConsoleCapture console;
        QCOMPARE(StringExt::getBase64(QStringLiteral("data:image/png;base64,aGk=")), std::optional<QByteArray>("hi"));
        // The payload ends at the line break; the text after it is not decoded.
        QCOMPARE(StringExt::getBase64(QStringLiteral("data:image/png;base64,aGk=\nnext line")), std::optional<QByteArray>("hi"));
        QCOMPARE(StringExt::getBase64(QStringLiteral("data:image/png;base64,")), std::nullopt);
        QCOMPARE(StringExt::getBase64(QStringLiteral("no payload")), std::nullopt);
        // A missing marker or an empty payload is an ordinary miss and logs nothing.
        QVERIFY(console.lines.isEmpty());
        // "!" is outside the base64 alphabet, so here data is present but broken: same empty
        // result, plus one log line.
        QCOMPARE(StringExt::getBase64(QStringLiteral("base64,!!")), std::nullopt);
        QCOMPARE(console.lines.size(), 1);
        QVERIFY(console.lines[0].startsWith(QStringLiteral("[APP] invalid base64 data ")));
    }

    void inputLimits() {
        using namespace TextInputLimits;
        // Text that is too long is cut to the limit; the edit is not rejected in favour of the old
        // text.
        QCOMPARE(apply(limit(3), QStringLiteral("ab"), QStringLiteral("abcd")), QStringLiteral("abc"));
        QCOMPARE(apply(limit(3), QString(), QStringLiteral("ab")), QStringLiteral("ab"));
        // Characters, not UTF-16 units: a character outside the basic plane, a flag and a letter
        // with a combining accent each count once and are never cut apart.
        const QString emoji = QString::fromUtf8("a\xF0\x9F\x98\x80"); // a + U+1F600
        // Two characters but three UTF-16 units, so a limit on units would split the emoji.
        QCOMPARE(apply(limit(2), QString(), emoji + QStringLiteral("b")), emoji);
        QCOMPARE(apply(limit(1), QString(), emoji), QStringLiteral("a"));
        const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"); // JP
        QCOMPARE(apply(limit(1), QString(), flag + flag), flag);
        const QString accented = QString::fromUtf8("e\xCC\x81"); // e + combining acute
        QCOMPARE(apply(limit(2), QString(), accented + accented + accented), accented + accented);
        QCOMPARE(apply(digitsOnly(), QString(), QStringLiteral("1a2-3 4")), QStringLiteral("1234"));
        // Filtering runs first, so pasted separators do not count toward the ten digits.
        QCOMPARE(apply(digitsOnly(), QString(), QStringLiteral("12-34-56-78-90-12")), QStringLiteral("1234567890"));
    }

    void pageTexts() {
        using namespace PageLabelL10n;
        english();
        QCOMPARE(label(PageLabel::connections), QStringLiteral("Connections"));
        QCOMPARE(description(PageLabel::dashboard), std::nullopt);
        QVERIFY(!description(PageLabel::logs).value_or(QString()).isEmpty());
        // The flag changes the login entry only; logs keeps its key below even when it is set.
        QCOMPARE(navigationLabel(PageLabel::login, true), QStringLiteral("Account"));
        QCOMPARE(navigationLabel(PageLabel::login, false), label(PageLabel::login));
        // Keys do not depend on the language, unlike the texts above.
        QCOMPARE(labelKey(PageLabel::dashboard), QStringLiteral("dashboard"));
        QCOMPARE(descriptionKey(PageLabel::connections), std::optional<QString>("connectionsDesc"));
        QCOMPARE(descriptionKey(PageLabel::tools), std::nullopt);
        QCOMPARE(navigationLabelKey(PageLabel::login, false), QStringLiteral("login"));
        QCOMPARE(navigationLabelKey(PageLabel::login, true), QStringLiteral("account"));
        QCOMPARE(navigationLabelKey(PageLabel::logs, true), QStringLiteral("logs"));
    }
};

QTEST_GUILESS_MAIN(FormatTest)
#include "format_test.moc"
