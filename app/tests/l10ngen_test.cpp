/*
 * Each data row pairs an edit with the message it should provoke. The test loads the catalogues
 * into memory, applies the edit to the English and Japanese ones, writes all five files to a
 * temporary directory and runs the generator there as a separate process. Exit code, error output
 * and the presence of the generated header then decide the result. An empty message marks the row
 * that has to succeed.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// Runs the catalogue generator on damaged copies of the real data: each fault must stop the build
// with a message that names it, and the real data must pass.
namespace {

using Edit = std::function<void(QByteArray &en, QByteArray &ja)>;

// The macro is a string literal joined at compile time, so the path does not depend on the working
// directory.
const QString kDataDir = QStringLiteral(OSTREL_TEST_DATA_DIR "/../src/l10n/data");

QByteArray readData(const QString &name) {
    QFile file(kDataDir + QLatin1Char('/') + name);
    // Ending the run here keeps an unreadable catalogue from passing as an empty one, which the
    // generator would reject for another reason.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

void replaceOnce(QByteArray &text, const QByteArray &from, const QByteArray &to) {
    const qsizetype at = text.indexOf(from);
    // If the catalogue's wording changes, an edit could silently do nothing. Stopping here shows
    // that the row needs new text.
    if (at < 0)
        qFatal("fixture text not found: %s", from.constData());
    text.replace(at, from.size(), to);
}

} // namespace

// QtTest keeps column values by meta type, so the function type is declared as one. The macro
// specialises a Qt template and has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class L10nGenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rejectsDamagedData_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message"); // empty: must succeed
        QTest::newRow("real data") << Edit([](QByteArray &, QByteArray &) {}) << QString();
        QTest::newRow("empty text") << Edit([](QByteArray &, QByteArray &ja) {
            replaceOnce(ja, "\"about\": \"このアプリについて\"", "\"about\": \"\"");
        }) << "ja.json: about: empty text";
        QTest::newRow("missing key") << Edit([](QByteArray &, QByteArray &ja) {
            // The whole line goes, with comma and line break, so the JSON stays valid and only the
            // key is missing.
            replaceOnce(ja, "  \"about\": \"このアプリについて\",\n", "");
        }) << "ja.json: key 0 is \"accessControl\", en.json has \"about\"";
        QTest::newRow("keys out of order") << Edit([](QByteArray &en, QByteArray &) {
            // The first key now sorts after the second, so the message names accessControl, where
            // the order breaks, and not the renamed key.
            replaceOnce(en, "\"about\": \"About\"", "\"zzz\": \"About\"");
        }) << "en.json: keys out of order at \"accessControl\"";
        QTest::newRow("duplicate key") << Edit([](QByteArray &, QByteArray &ja) {
            replaceOnce(ja, "\"accessControl\":", "\"about\":");
        }) << "ja.json: key \"about\" appears twice";
        QTest::newRow("placeholder without argument") << Edit([](QByteArray &, QByteArray &ja) {
            // daysAgo has one argument, numbered 0, so {1} points past the end.
            replaceOnce(ja, "\"{0} 日前\"", "\"{1} 日前\"");
        }) << "ja.json: daysAgo: placeholder {1} has no argument";
        QTest::newRow("plural forms on a plain key") << Edit([](QByteArray &, QByteArray &ja) {
            replaceOnce(ja, "\"about\": \"このアプリについて\"", "\"about\": {\"other\": \"x\"}");
        }) << "ja.json: about: plural forms for a key without arguments";
        QTest::newRow("plural without other") << Edit([](QByteArray &en, QByteArray &) {
            replaceOnce(en, "{\"one\": \"1 day ago\", \"other\": \"{0} days ago\"}", "{\"one\": \"1 day ago\"}");
        }) << "en.json: daysAgo: plural forms need an \"other\" form";
        QTest::newRow("unknown plural form") << Edit([](QByteArray &en, QByteArray &) {
            // The "other" form stays in place, so the unknown name is the only fault.
            replaceOnce(en, "{\"one\": \"1 day ago\",", "{\"single\": \"1 day ago\",");
        }) << "en.json: daysAgo: unknown plural form \"single\"";
    }
    void rejectsDamagedData() {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        QByteArray en = readData(QStringLiteral("en.json"));
        QByteArray ja = readData(QStringLiteral("ja.json"));
        // The edit works on the copies in memory, so the source tree is never changed.
        edit(en, ja);
        const QList<std::pair<QString, QByteArray>> files{{"schema.json", readData(QStringLiteral("schema.json"))},
                                                          {"en.json", en},
                                                          {"ja.json", ja},
                                                          {"ru.json", readData(QStringLiteral("ru.json"))},
                                                          {"zh_CN.json", readData(QStringLiteral("zh_CN.json"))}};
        for (const auto &[name, content] : files) {
            // The file object ends with each pass, which flushes and closes the file before the
            // generator reads it.
            QFile file(data + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QProcess generator;
        // Nothing here creates the output directory, so the generator has to. The arguments go as
        // a list without a shell, so spaces in the paths do no harm.
        generator.start(QStringLiteral(OSTREL_BIN_DIR "/l10ngen"), {data, dir.filePath(QStringLiteral("out"))});
        // This is false if the program could not be started, as well as after 30 seconds without
        // an end.
        QVERIFY(generator.waitForFinished(30000));
        const QString errors = QString::fromUtf8(generator.readAllStandardError());
        if (message.isEmpty()) {
            QCOMPARE(generator.exitCode(), 0);
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out/l10n/app_localizations.h"))));
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out/l10n/message_tables.cpp"))));
        } else {
            QCOMPARE(generator.exitCode(), 1);
            // The message need only be contained, so the generator may print more around it.
            QVERIFY2(errors.contains(message), qPrintable(errors));
            // A failed run must leave no header behind that a later build step could take for a
            // good one.
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/l10n/app_localizations.h"))));
        }
    }
};

QTEST_GUILESS_MAIN(L10nGenTest)
#include "l10ngen_test.moc"
