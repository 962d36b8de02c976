// The editor's text machinery: token spans per line for YAML, JavaScript and JSON (including the
// states carried across lines), find with its counts, strict UTF-8 decoding, and that an edit
// recolours only the lines it touches.

#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "ui/views/editor/code_highlighter.h"
#include "ui/views/editor/editor_document.h"
#include "ui/views/editor/editor_find.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

using Spans = QList<TokenSpan>;
// QTest keeps each column value in a QVariant, so the enum is registered as a metatype to pass
// through addColumn and QFETCH.
Q_DECLARE_METATYPE(CodeLanguage)

namespace {
// Short aliases keep each expected span list on the same line as the text it belongs to.
constexpr CodeToken A = CodeToken::attribute, S = CodeToken::string, N = CodeToken::number, L = CodeToken::literal,
                    C = CodeToken::comment, K = CodeToken::keyword, B = CodeToken::bullet, M = CodeToken::meta,
                    T = CodeToken::title, I = CodeToken::builtIn;

// Spans as "text:token" pairs, so a failure shows what was coloured.
QStringList described(const QString &line, const Spans &spans) {
    QStringList out;
    for (const TokenSpan &s : spans)
        out << line.mid(s.start, s.length) + QLatin1Char(':') + QString::number(int(s.token));
    return out;
}
// Builds the expected side in the same "text:number" form as described(), so two lists are equal
// only when text, token and order agree. For example {"7890", N} must meet a span that cuts out
// exactly "7890".
QStringList expect(std::initializer_list<std::pair<const char *, CodeToken>> parts) {
    QStringList out;
    for (const auto &[text, token] : parts)
        out << QString::fromUtf8(text) + QLatin1Char(':') + QString::number(int(token));
    return out;
}
} // namespace

class CodeEditorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. The English texts must be loaded because later tests
    // compare visible strings such as "None" and "Value cannot be empty".
    void initTestCase() { AppLocalizations::load(Locale{QStringLiteral("en")}); }

    // In each row, state is what the previous line handed over and endState is what this line
    // hands to the next. -1 means nothing is open, which is also the value Qt gives a block that
    // has no state yet.
    void lineTokens_data() {
        QTest::addColumn<CodeLanguage>("language");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("endState");
        const auto y = CodeLanguage::yaml, j = CodeLanguage::javaScript, o = CodeLanguage::json;
        QTest::newRow("yaml key and number") << y << "mixed-port: 7890" << -1 << expect({{"mixed-port", A}, {"7890", N}}) << -1;
        // A # inside quotes belongs to the string; only the one outside the quotes starts a
        // comment, which then runs to the end of the line.
        QTest::newRow("yaml quoted value and comment")
            << y << "  name: 'a # b' # note" << -1 << expect({{"name", A}, {"'a # b'", S}, {"# note", C}}) << -1;
        // Items of a flow list are judged one by one: the plain word DIRECT, the brackets and the
        // commas get no span, while the number, the literal and the string do.
        QTest::newRow("yaml bullet with flow list")
            << y << "- [DIRECT, 1, true, \"x\"]" << -1 << expect({{"-", B}, {"1", N}, {"true", L}, {"\"x\"", S}}) << -1;
        QTest::newRow("yaml plain text value is not coloured") << y << "mode: rule" << -1 << expect({{"mode", A}}) << -1;
        // The value has further colons and the digits 80, yet it must give neither a second key
        // nor a number, so url is the only span.
        QTest::newRow("yaml url value keeps its colon") << y << "url: http://a:80/x" << -1 << expect({{"url", A}}) << -1;
        QTest::newRow("yaml anchor and alias") << y << "base: &b *c" << -1 << expect({{"base", A}, {"&b", M}, {"*c", M}}) << -1;
        QTest::newRow("yaml document start") << y << "---" << -1 << expect({{"---", M}}) << -1;
        // This row and the next two follow one scalar. The key sits at indent 2 and hands over
        // 1002; a line at indent 4 is still inside, so it becomes one string without its leading
        // spaces and hands on 1002; a line back at indent 2 ends the scalar, is read as an
        // ordinary key and returns to -1.
        QTest::newRow("yaml block scalar opens") << y << "  script: |" << -1 << expect({{"script", A}, {"|", M}}) << 1002;
        QTest::newRow("yaml block scalar line") << y << "    a: 1 # x" << 1002 << expect({{"a: 1 # x", S}}) << 1002;
        QTest::newRow("yaml block scalar ends at outdent") << y << "  next: 2" << 1002 << expect({{"next", A}, {"2", N}}) << -1;
        QTest::newRow("js declaration") << j << "const main = (config) => {" << -1 << expect({{"const", K}}) << -1;
        QTest::newRow("js function title, string, number, comment")
            << j << "function f(a) { return 'x' + 0x1F; } // end" << -1
            << expect({{"function", K}, {"f", T}, {"return", K}, {"'x'", S}, {"0x1F", N}, {"// end", C}}) << -1;
        // After a dot, new is a property name and stays plain, as does log; console at the start
        // of the chain is still a built-in.
        QTest::newRow("js member is not a keyword") << j << "console.log(x.new, null)" << -1
                                                    << expect({{"console", I}, {"null", L}}) << -1;
        QTest::newRow("js block comment opens") << j << "a /* one" << -1 << expect({{"/* one", C}}) << 1;
        QTest::newRow("js block comment closes") << j << "two */ let" << 1 << expect({{"two */", C}, {"let", K}}) << -1;
        // State 2 means a template string is open. The ${b} part stays within the one string span
        // and is not coloured as code of its own.
        QTest::newRow("js template spans lines") << j << "`a ${b}" << -1 << expect({{"`a ${b}", S}}) << 2;
        QTest::newRow("js template closes") << j << "c` + 1" << 2 << expect({{"c`", S}, {"1", N}}) << -1;
        // A quoted string followed by a colon is a key, otherwise a value. The sign, fraction and
        // exponent of -1.5e3 belong to a single number span.
        QTest::newRow("json key, string, number, literal")
            << o << "{\"a\": \"b\", \"n\": -1.5e3, \"t\": true, \"z\": null}" << -1
            << expect({{"\"a\"", A}, {"\"b\"", S}, {"\"n\"", A}, {"-1.5e3", N}, {"\"t\"", A}, {"true", L}, {"\"z\"", A}, {"null", L}})
            << -1;
        // Without the C++ escapes the line is "k\"q": 1, so the backslash must keep the middle
        // quote from ending the key.
        QTest::newRow("json escaped quote") << o << "\"k\\\"q\": 1" << -1 << expect({{"\"k\\\"q\"", A}, {"1", N}}) << -1;
    }
    void lineTokens() {
        QFETCH(CodeLanguage, language);
        QFETCH(QString, line);
        QFETCH(int, state);
        QFETCH(QStringList, expected);
        QFETCH(int, endState);
        const LineHighlight result = highlightCodeLine(language, line, state);
        QCOMPARE(described(line, result.spans), expected);
        QCOMPARE(result.endState, endState);
    }

    // An edit inside one line recolours that line only; an edit that opens a comment recolours
    // the following lines until the state settles.
    void editsRecolourOnlyWhatChanged() {
        // QSyntaxHighlighter calls the virtual highlightBlock once for each block it recolours, so
        // recording the block number there shows how far an edit spread.
        struct Counting : CodeHighlighter {
            using CodeHighlighter::CodeHighlighter;
            QList<int> lines;
            void highlightBlock(const QString &text) override {
                lines << currentBlock().blockNumber();
                // The base call has to stay: it sets the block state, and Qt goes on to the next
                // block only when that state differs from before.
                CodeHighlighter::highlightBlock(text);
            }
        };
        QTextDocument doc;
        doc.setPlainText(QStringLiteral("let a = 1\nlet b = 2\nlet c = 3\nlet d = 4\nlet e = 5"));
        doc.documentLayout(); // a document reports edits to its highlighter once it has a layout
        Counting highlighter(&doc, CodeLanguage::javaScript);
        QCoreApplication::processEvents(); // the first pass runs from the event loop
        QCOMPARE(highlighter.lines, (QList<int>{0, 1, 2, 3, 4}));
        highlighter.lines.clear();
        QTextCursor cursor(doc.findBlockByNumber(1));
        cursor.movePosition(QTextCursor::EndOfBlock);
        // The line becomes "let b = 20" and still ends with state -1, so Qt stops after block 1.
        cursor.insertText(QStringLiteral("0"));
        QCOMPARE(highlighter.lines, QList<int>{1});
        highlighter.lines.clear();
        // Opening a comment colours the rest; closing it two lines on stops there.
        QTextCursor open(doc.findBlockByNumber(1));
        open.insertText(QStringLiteral("/* "));
        // Block 1 now ends in state 1 instead of -1. That changes the input of block 2, whose own
        // end state changes in turn, and so on to the last block.
        QCOMPARE(highlighter.lines, (QList<int>{1, 2, 3, 4}));
        QCOMPARE(doc.findBlockByNumber(3).userState(), 1);
        highlighter.lines.clear();
        QTextCursor close(doc.findBlockByNumber(2));
        close.insertText(QStringLiteral("*/ "));
        // Block 2 closes the comment and goes from 1 back to -1, which pulls blocks 3 and 4 along.
        // Block 1 lies before the edit and is not visited.
        QCOMPARE(highlighter.lines, (QList<int>{2, 3, 4}));
        QCOMPARE(doc.findBlockByNumber(3).userState(), -1);
        // Block 3 is "let d = 4", so outside the comment it has two coloured runs, the keyword and
        // the number.
        const QList<QTextLayout::FormatRange> formats = doc.findBlockByNumber(3).layout()->formats();
        QCOMPARE(formats.size(), 2); // "let" and "3"
        QCOMPARE(formats.first().format.foreground().color(), codeTokenColor(CodeToken::keyword));
    }

    void find_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QList<int>>("starts");
        // Offsets count from the start of the whole text "Rule, rule\nRULE": the words begin at 0,
        // 6 and 11, the line break taking position 10.
        QTest::newRow("plain ignores case") << "rule" << false << false << QList<int>{0, 6, 11};
        QTest::newRow("plain with case") << "rule" << true << false << QList<int>{6};
        // The text has no dot, so any match here would mean a plain query was read as an
        // expression.
        QTest::newRow("plain dot is literal") << "." << false << false << QList<int>{};
        // The ^ must match after a line break too: 0 and 11 begin lines, while the word at 6 does
        // not.
        QTest::newRow("expression") << "^r\\w+" << false << true << QList<int>{0, 11};
        // The R at 0 is followed by a lower-case u, so with case respected only RULE at 11 fits.
        QTest::newRow("expression with case") << "R[A-Z]+" << true << true << QList<int>{11};
        QTest::newRow("invalid expression finds nothing") << "(" << false << true << QList<int>{};
        // x* matches the empty string at every position; such zero-length matches are left out of
        // the result.
        QTest::newRow("empty expression matches are skipped") << "x*" << false << true << QList<int>{};
        QTest::newRow("empty query") << "" << false << false << QList<int>{};
    }
    void find() {
        QFETCH(QString, query);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, regex);
        QFETCH(QList<int>, starts);
        QList<int> found;
        for (const TextMatch &m : findAllMatches(QStringLiteral("Rule, rule\nRULE"), query, caseSensitive, regex))
            found << m.start;
        QCOMPARE(found, starts);
    }

    // "None" before a search, n/m while moving, and the count following edits.
    void findCounts() {
        QTextDocument doc;
        doc.setPlainText(QStringLiteral("a: 1\nb: 1\nc: 1\n"));
        EditorFind find;
        find.setTextDocument(&doc);
        find.setFindMode(true);
        QCOMPARE(find.resultText(), QStringLiteral("None"));
        // Setting the text searches at once and makes the first match current. The matches begin
        // at 1, 6 and 11.
        find.setText(QStringLiteral(": 1"));
        QCOMPARE(find.resultText(), QStringLiteral("1/3"));
        QCOMPARE(find.matchStart(), 1);
        find.next();
        QCOMPARE(find.resultText(), QStringLiteral("2/3"));
        find.previous();
        // From match 2 the first step back reaches match 1, and this one wraps round to the last.
        find.previous();
        QCOMPARE(find.resultText(), QStringLiteral("3/3"));
        // An edit that removes a match keeps the search going over the new text.
        QTextCursor cursor(doc.findBlockByNumber(0));
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        // The selection covers "a: 1" without its line break, so one of three matches goes. The
        // current position was 3, which no longer exists, and is brought down to 2.
        cursor.removeSelectedText();
        QCOMPARE(find.count(), 2);
        QCOMPARE(find.resultText(), QStringLiteral("2/2"));
        find.setCaseSensitive(true);
        // Only a lower-case b is in the text, so a query without a match shows "None", just as
        // before a search.
        find.setText(QStringLiteral("B"));
        QCOMPARE(find.resultText(), QStringLiteral("None"));
        // Leaving find mode forgets the matches.
        find.setText(QStringLiteral("b"));
        // The query "b" has a match again, so the zero afterwards comes from leaving find mode and
        // not from an empty search.
        find.setFindMode(false);
        QCOMPARE(find.count(), 0);
    }

    void strictUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("a: 1\n") << true;
        // One character each of two, three and four bytes. The last lies outside the basic plane
        // and becomes a surrogate pair in the QString, so the way back to bytes is tested as well.
        QTest::newRow("multi-byte") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << true;
        // Empty input is valid: the result holds an empty string, which differs from no result.
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("stray byte") << QByteArray("a\xff") << false;
        // The first two bytes of a three-byte sequence, with nothing after them. Decoding has to
        // notice at the end that a byte is still owed.
        QTest::newRow("truncated at end") << QByteArray("a\xe2\x82") << false;
        // Two bytes for a character that fits in one. UTF-8 allows only the shortest form.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        // These bytes spell U+D800, half of a surrogate pair, which is not a character in UTF-8.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
        // In Latin-1 the last byte is an accented e; in UTF-8 it announces two more bytes that
        // never come.
        QTest::newRow("latin-1 text") << QByteArray("caf\xe9") << false;
    }
    void strictUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const std::optional<QString> text = decodeStrictUtf8(bytes);
        QCOMPARE(text.has_value(), valid);
        if (valid)
            QCOMPARE(text->toUtf8(), bytes);
    }

    // An empty error means the address is accepted. The label given to urlError begins the
    // message, and an empty text gets its own message instead of the one about URLs.
    void addressValidation_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "Value cannot be empty";
        QTest::newRow("no scheme") << "example.com/a" << "Value must be a URL";
        QTest::newRow("ftp") << "ftp://example.com/a" << "Value must be a URL";
        QTest::newRow("https") << "https://example.com/a.js" << "";
    }
    void addressValidation() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(EditorDocument::urlError(text, QStringLiteral("Value")), error);
    }
};

// Text layout needs fonts, so this test needs an application object with GUI support rather than
// the guiless one.
QTEST_MAIN(CodeEditorTest)
#include "code_editor_test.moc"
