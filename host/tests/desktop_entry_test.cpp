/*
 * Checks how a path becomes the Exec value of a desktop entry and how such a value is split back
 * into arguments, along with the reading of one group of keys. Writing goes through two layers,
 * quoteExecArgument() and then escapeValue(), and reading undoes them in reverse with
 * unescapeValue() and splitExec(). The data-driven tests take their cases from the _data slot of
 * the same name.
 */
#include "desktop_entry.h"

#include <QTest>

// Lets the optional list serve as a test data column and be fetched by QFETCH.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class DesktopEntryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The Exec value as it stands in the file, for paths with every character that means
    // something to the quoting, field-code or string-value rules.
    void execValueOfPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "/usr/bin/Kyv_Access" << "\"/usr/bin/Kyv_Access\"";
        QTest::newRow("spaces") << "/opt/Kyv Access/Kyv_Access" << "\"/opt/Kyv Access/Kyv_Access\"";
        QTest::newRow("double quotes") << "/home/a/\"q\"/x" << "\"/home/a/\\\\\"q\\\\\"/x\"";
        QTest::newRow("dollar") << "/home/$USER/x" << "\"/home/\\\\$USER/x\"";
        QTest::newRow("backtick") << "/p/`id`/x" << "\"/p/\\\\`id\\\\`/x\"";
        // One backslash becomes two by the quoting and four by the value escaping. A dollar sign
        // gets one backslash from the quoting, which the second layer doubles.
        QTest::newRow("backslash") << "/p/back\\slash" << "\"/p/back\\\\\\\\slash\"";
        QTest::newRow("percent") << "/p/100%u/x" << "\"/p/100%%u/x\"";
        QTest::newRow("single quotes and shell signs") << "/p/'a' & b; c|d <e> (f) #g *?~"
                                                       << "\"/p/'a' & b; c|d <e> (f) #g *?~\"";
        // Tab and newline show a single backslash: they are escaped by the value layer alone,
        // after the quoting.
        QTest::newRow("tab and newline") << "/p/a\tb\nc" << "\"/p/a\\tb\\nc\"";
        QTest::newRow("non-ascii") << QStringLiteral("/home/José/Кью/キュー") << QStringLiteral("\"/home/José/Кью/キュー\"");
    }

    void execValueOfPath() {
        QFETCH(QString, path);
        QFETCH(QString, written);
        const QString value = DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(path));
        QCOMPARE(value, written);
        // Read back the way a desktop reads it: the one argument is the path again.
        QCOMPARE(DesktopEntry::splitExec(DesktopEntry::unescapeValue(value)), std::optional(QStringList{path}));
    }

    void splitExec_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<std::optional<QStringList>>("arguments");
        // A field code standing alone leaves no empty argument behind, whereas the quoted empty
        // string further down does count as one.
        QTest::newRow("field codes alone vanish")
            << "\"/a b/x\" --flag %u %F" << std::optional(QStringList{"/a b/x", "--flag"});
        QTest::newRow("unquoted with literal percent") << "/usr/bin/x 50%%" << std::optional(QStringList{"/usr/bin/x", "50%"});
        QTest::newRow("runs of blanks") << "  x \t y  " << std::optional(QStringList{"x", "y"});
        QTest::newRow("empty quoted argument") << "x \"\"" << std::optional(QStringList{"x", ""});
        // An absent list means the whole value is rejected, as opposed to a list holding the
        // arguments read up to the error.
        QTest::newRow("open quote") << "\"/a b" << std::optional<QStringList>();
        QTest::newRow("unknown escape in quotes") << "\"/a\\q\"" << std::optional<QStringList>();
        QTest::newRow("field code in quotes") << "\"/a %u\"" << std::optional<QStringList>();
    }

    void splitExec() {
        QFETCH(QString, exec);
        QFETCH(std::optional<QStringList>, arguments);
        QCOMPARE(DesktopEntry::splitExec(exec), arguments);
    }

    void readGroupTakesOnlyItsOwnKeys() {
        const QString text = QStringLiteral("# comment\n"
                                            "[Other]\nExec=/wrong\n"
                                            "[Desktop Entry]\r\n"
                                            "Name = Kyv Access\n"
                                            "Name[de]=Anders\n"
                                            "Exec=\"/a\\\\\\\\b\"\n"
                                            "Exec=/second\n"
                                            "Comment=\\sleading space\n");
        // The text covers a foreign group before the wanted one, a header ending in CRLF, blanks
        // around "=", a localized key and a repeated key, of which the first wins.
        const auto keys = DesktopEntry::readGroup(text);
        QVERIFY(keys);
        QCOMPARE(keys->value("Name"), QStringLiteral("Kyv Access"));
        // The four backslashes in the text come back as two: readGroup() undoes the value escapes
        // but leaves the Exec quoting for splitExec().
        QCOMPARE(keys->value("Exec"), QStringLiteral("\"/a\\\\b\""));
        QCOMPARE(keys->value("Comment"), QStringLiteral(" leading space"));
        QVERIFY(!keys->contains("Name[de]"));
        // A text without the group gives an absent result, not an empty map.
        QVERIFY(!DesktopEntry::readGroup(QStringLiteral("[Other]\nExec=x\n")));
    }
};

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "desktop_entry_test.moc"
