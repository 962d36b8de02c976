/*
 * Colours source text one line at a time for YAML, JavaScript and JSON. highlightCodeLine picks
 * the scanner for the language; the scanner walks the line from left to right and returns coloured
 * spans plus an end state. CodeHighlighter turns the spans into text formats and hands the end
 * state to the next line as its start state, so a construct that runs over several lines is
 * continued from that one integer. Lines must therefore be processed in document order. The
 * scanners keep no other memory between calls, and text without a span keeps its default look.
 */
#include "ui/views/editor/code_highlighter.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextCharFormat>

#include <array>

namespace {

// States stored per text block between lines. They must differ from each other and from -1, which
// Qt reports when there is no previous block or its state was never set.
constexpr int jsBlockComment = 1;
constexpr int jsTemplate = 2;
// A YAML block scalar ("|" or ">") opened on a line of this indent + base.
constexpr int yamlBlockBase = 1000;

// Only blank and tab count as spacing, so any other space character is treated as part of a word.
bool isSpace(QChar c) { return c == u' ' || c == u'\t'; }
bool isIdentStart(QChar c) { return c.isLetter() || c == u'_' || c == u'$'; }
bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

// Takes a half-open range and stores it as start and length. An empty range adds nothing, so
// callers may pass one freely, as jsLine does for an empty line inside a block comment.
void add(QList<TokenSpan> &spans, qsizetype start, qsizetype end, CodeToken token) {
    if (end > start)
        spans.append({static_cast<int>(start), static_cast<int>(end - start), token});
}

// The end (past the closing quote) of the quoted text opening at start; the line's end when unclosed.
qsizetype quotedEnd(QStringView line, qsizetype start, bool backslashEscapes) {
    // Precondition: line[start] is the opening quote itself. Whichever character stands there is
    // the one that closes the text.
    const QChar quote = line[start];
    for (qsizetype i = start + 1; i < line.size(); ++i) {
        if (backslashEscapes && line[i] == u'\\') {
            // Skips the escaped character, so \" does not close the text. After a backslash at the
            // very end i runs past the line, the loop stops and the line's size is returned.
            ++i;
            continue;
        }
        if (line[i] == quote) {
            // '' is a quote inside a single-quoted YAML text.
            if (!backslashEscapes && i + 1 < line.size() && line[i + 1] == quote) {
                // Steps over the second quote of the pair. For 'it''s' the quotes at 3 and 4 are
                // passed as one and the quote at 6 closes, giving 7.
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return line.size();
}

bool isNumber(QStringView word) {
    // Anchored at both ends, so the whole word must be a number: 1_000, 0x1F, .5 and -1e-3 match,
    // while 1.2.3 and 12:30 do not. Being static, the pattern is built only once.
    static const QRegularExpression number(QStringLiteral(
        R"(^[-+]?(0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+|(\d[\d_]*\.?[\d_]*|\.\d[\d_]*)([eE][-+]?\d+)?|\.inf|\.Inf|\.INF|\.nan|\.NaN|\.NAN)$)"));
    return !word.isEmpty() && number.match(word.toString()).hasMatch();
}

bool isYamlLiteral(QStringView word) {
    static const QSet<QString> literals{QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("yes"),
                                        QStringLiteral("no"),   QStringLiteral("null"),  QStringLiteral("on"),
                                        QStringLiteral("off"),  QStringLiteral("~")};
    // Lowercasing first lets True and NULL match as well.
    return literals.contains(word.toString().toLower());
}

// A plain or flow scalar word: a literal or a number is coloured, any other text is not.
void addScalar(QList<TokenSpan> &spans, QStringView line, qsizetype start, qsizetype end) {
    const QStringView word = line.mid(start, end - start);
    if (isYamlLiteral(word))
        add(spans, start, end, CodeToken::literal);
    else if (isNumber(word))
        add(spans, start, end, CodeToken::number);
}

// The values inside [ ... ] and { ... } on one line.
qsizetype yamlFlow(QList<TokenSpan> &spans, QStringView line, qsizetype i) {
    // Walks to the line's end or to a comment, not to the matching bracket, so nesting needs no
    // counter. No state is set for the next line, which is scanned afresh even if the collection
    // is still open.
    const qsizetype n = line.size();
    while (i < n) {
        const QChar c = line[i];
        // Leaves the # unread; the returned index points at it and the value loop in yamlLine
        // colours the comment.
        if (c == u'#' && i > 0 && isSpace(line[i - 1]))
            break;
        if (c == u'"' || c == u'\'') {
            const qsizetype end = quotedEnd(line, i, c == u'"');
            // Looks past blanks for a colon, because only what follows the closing quote tells a
            // key from a value.
            qsizetype after = end;
            while (after < n && isSpace(line[after]))
                ++after;
            add(spans, i, end, after < n && line[after] == u':' ? CodeToken::attribute : CodeToken::string);
            i = end;
            continue;
        }
        if (isSpace(c) || c == u',' || c == u'[' || c == u']' || c == u'{' || c == u'}' || c == u':') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && !(line[end] == u',' || line[end] == u']' || line[end] == u'}' ||
                            (line[end] == u':' && (end + 1 == n || isSpace(line[end + 1])))))
            ++end;
        // Drops the blanks before the separator; with them, a value such as "5 " would fail the
        // number test.
        qsizetype wordEnd = end;
        while (wordEnd > i && isSpace(line[wordEnd - 1]))
            --wordEnd;
        if (end < n && line[end] == u':')
            add(spans, i, wordEnd, CodeToken::attribute);
        else
            addScalar(spans, line, i, wordEnd);
        i = end;
    }
    return i;
}

// Works in stages that share the index i: open block scalar, document marker, list bullets, at
// most one key, then the values. Each stage leaves i at the first character it did not use.
LineHighlight yamlLine(QStringView line, int state) {
    LineHighlight out;
    const qsizetype n = line.size();
    qsizetype indent = 0;
    // Counts blanks only, not tabs. This figure is compared with a block scalar's parent indent
    // and is also what a new block scalar stores.
    while (indent < n && line[indent] == u' ')
        ++indent;
    if (state >= yamlBlockBase) {
        const qsizetype parentIndent = state - yamlBlockBase;
        // Blank lines belong to the block whatever their indent, so the state is passed on
        // unchanged.
        if (line.trimmed().isEmpty()) {
            out.endState = state;
            return out;
        }
        // With state 1002 the parent indent is 2: a line indented by 4 is block text, while one
        // indented by 2 ends the block and is scanned below as ordinary YAML.
        if (indent > parentIndent) {
            add(out.spans, indent, n, CodeToken::string);
            out.endState = state;
            return out;
        }
    }
    qsizetype i = indent;
    while (i < n && isSpace(line[i]))
        ++i;
    if (i >= n)
        return out;
    if (line[i] == u'#') {
        add(out.spans, i, n, CodeToken::comment);
        return out;
    }
    // Markers count only in the first column. The n == 3 test must come before line[3], which does
    // not exist on a bare marker line.
    if (i == 0 && (line.startsWith(u"---") || line.startsWith(u"...")) && (n == 3 || isSpace(line[3]))) {
        add(out.spans, 0, 3, CodeToken::meta);
        i = 3;
    }
    auto skipSpaces = [&] {
        while (i < n && isSpace(line[i]))
            ++i;
    };
    skipSpaces();
    // A loop, since "- - x" opens two lists on one line. The dash needs a space or the line's end
    // after it, so -1 is left to be read as a number.
    while (i < n && line[i] == u'-' && (i + 1 == n || isSpace(line[i + 1]))) {
        add(out.spans, i, i + 1, CodeToken::bullet);
        ++i;
        skipSpaces();
    }
    // A key: quoted, or plain text up to ": " (not inside a comment, not a flow collection).
    if (i < n) {
        const QChar c = line[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype end = quotedEnd(line, i, c == u'"');
            qsizetype after = end;
            while (after < n && isSpace(line[after]))
                ++after;
            // If no key colon follows, i stays on the quote and the value loop below colours the
            // same text as a string.
            if (after < n && line[after] == u':' && (after + 1 == n || isSpace(line[after + 1]))) {
                add(out.spans, i, end, CodeToken::attribute);
                i = after + 1;
            }
        } else if (!QStringView(u"[{&*!|>%@`#").contains(c)) {
            for (qsizetype j = i; j < n; ++j) {
                if (line[j] == u'#' && isSpace(line[j - 1]))
                    break;
                if (line[j] == u':' && (j + 1 == n || isSpace(line[j + 1]))) {
                    qsizetype keyEnd = j;
                    while (keyEnd > i && isSpace(line[keyEnd - 1]))
                        --keyEnd;
                    add(out.spans, i, keyEnd, CodeToken::attribute);
                    i = j + 1;
                    break;
                }
            }
        }
    }
    // The value.
    while (i < n) {
        skipSpaces();
        if (i >= n)
            break;
        const QChar c = line[i];
        if (c == u'#') {
            add(out.spans, i, n, CodeToken::comment);
            break;
        }
        if (c == u'"' || c == u'\'') {
            const qsizetype end = quotedEnd(line, i, c == u'"');
            add(out.spans, i, end, CodeToken::string);
            i = end;
            continue;
        }
        // An anchor, alias or tag runs to the next space, and the loop then goes on to the value
        // behind it: in "&a 5" the 5 is still coloured as a number.
        if (c == u'&' || c == u'*' || c == u'!') {
            qsizetype end = i + 1;
            while (end < n && !isSpace(line[end]))
                ++end;
            add(out.spans, i, end, CodeToken::meta);
            i = end;
            continue;
        }
        // The digits and signs after the mark belong to the block header, as in "|2-". The loop
        // continues afterwards, so a comment on the header line is coloured too.
        if (c == u'|' || c == u'>') {
            qsizetype end = i + 1;
            while (end < n && (line[end] == u'-' || line[end] == u'+' || line[end].isDigit()))
                ++end;
            add(out.spans, i, end, CodeToken::meta);
            i = end;
            // Stores the indent of the whole line, not the column of the key: "  - script: |"
            // gives 1002, and following lines indented by 3 or more are block text.
            out.endState = yamlBlockBase + static_cast<int>(indent);
            continue;
        }
        if (c == u'[' || c == u'{') {
            i = yamlFlow(out.spans, line, i);
            continue;
        }
        // A plain scalar runs to a comment or the line's end.
        qsizetype end = i;
        // A # inside a word, as in a#b, does not start a comment. For "5 # five" the scan stops at
        // index 2, the trimmed word is "5", and the next round colours the comment.
        while (end < n && !(line[end] == u'#' && isSpace(line[end - 1])))
            ++end;
        qsizetype wordEnd = end;
        while (wordEnd > i && isSpace(line[wordEnd - 1]))
            --wordEnd;
        addScalar(out.spans, line, i, wordEnd);
        i = end;
    }
    return out;
}

// Needs no start state because no token here spans lines. The text is not validated: characters
// that fit no token are stepped over, so unfinished JSON is still coloured.
LineHighlight jsonLine(QStringView line) {
    LineHighlight out;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (c == u'"') {
            const qsizetype end = quotedEnd(line, i, true);
            qsizetype after = end;
            while (after < n && isSpace(line[after]))
                ++after;
            add(out.spans, i, end, after < n && line[after] == u':' ? CodeToken::attribute : CodeToken::string);
            i = end;
        } else if (c == u'-' || c.isDigit()) {
            qsizetype end = i + 1;
            // A sign continues the number only right after an exponent letter, so 1e-5 is one
            // token.
            while (end < n && (line[end].isDigit() || line[end] == u'.' || line[end] == u'e' || line[end] == u'E' ||
                               ((line[end] == u'+' || line[end] == u'-') && (line[end - 1] == u'e' || line[end - 1] == u'E'))))
                ++end;
            add(out.spans, i, end, CodeToken::number);
            i = end;
        } else if (c.isLetter()) {
            qsizetype end = i;
            while (end < n && line[end].isLetter())
                ++end;
            const QStringView word = line.mid(i, end - i);
            if (word == u"true" || word == u"false" || word == u"null")
                add(out.spans, i, end, CodeToken::literal);
            // Moves past the entire word even when it is not a literal, so a literal that merely
            // ends a longer run of letters is not matched.
            i = end;
        } else {
            ++i;
        }
    }
    return out;
}

// The word sets are built on first use and live until the program ends, so the returned references
// stay valid.
const QSet<QString> &jsKeywords() {
    static const QSet<QString> words{
        "break", "case",       "catch", "class",  "const",  "continue", "debugger", "default", "delete",
        "do",    "else",       "export", "extends", "finally", "for",    "function", "if",      "import",
        "in",    "instanceof", "let",   "new",    "return", "super",    "switch",   "this",    "throw",
        "try",   "typeof",     "var",   "void",   "while",  "with",     "yield",    "async",   "await",
        "of",    "static"};
    return words;
}
const QSet<QString> &jsLiterals() {
    static const QSet<QString> words{"true", "false", "null", "undefined", "NaN", "Infinity"};
    return words;
}
const QSet<QString> &jsBuiltIns() {
    static const QSet<QString> words{"console", "Object", "Array",  "JSON", "Math",   "Promise", "String",
                                     "Number",  "Boolean", "Date",  "RegExp", "Map",  "Set",     "Error",
                                     "Symbol",  "parseInt", "parseFloat", "globalThis"};
    return words;
}

// First finishes a comment or template left open by the previous line, then scans the rest. Each
// construct that reaches the line's end unclosed sets the end state the next call starts with.
LineHighlight jsLine(QStringView line, int state) {
    LineHighlight out;
    const qsizetype n = line.size();
    qsizetype i = 0;
    // A continued block comment or template string.
    if (state == jsBlockComment) {
        const qsizetype close = line.indexOf(u"*/");
        if (close < 0) {
            add(out.spans, 0, n, CodeToken::comment);
            out.endState = jsBlockComment;
            return out;
        }
        add(out.spans, 0, close + 2, CodeToken::comment);
        i = close + 2;
    } else if (state == jsTemplate) {
        qsizetype end = 0;
        // An escape counts as two characters, so an escaped backtick does not close the template.
        // A trailing backslash can push end beyond n, hence the >= test below.
        while (end < n && line[end] != u'`')
            end += line[end] == u'\\' ? 2 : 1;
        if (end >= n) {
            add(out.spans, 0, n, CodeToken::string);
            out.endState = jsTemplate;
            return out;
        }
        add(out.spans, 0, end + 1, CodeToken::string);
        i = end + 1;
    }
    // The last word read, kept across blanks and closed comments but cleared by any other token or
    // character. It marks the name after function or class as a title: in "function foo" foo is
    // coloured, in "function (a)" the bracket clears it. It is a view into line, not a copy.
    QStringView previousWord;
    while (i < n) {
        const QChar c = line[i];
        if (c == u'/' && i + 1 < n && line[i + 1] == u'/') {
            add(out.spans, i, n, CodeToken::comment);
            break;
        }
        if (c == u'/' && i + 1 < n && line[i + 1] == u'*') {
            const qsizetype close = line.indexOf(u"*/", i + 2);
            if (close < 0) {
                add(out.spans, i, n, CodeToken::comment);
                out.endState = jsBlockComment;
                break;
            }
            add(out.spans, i, close + 2, CodeToken::comment);
            i = close + 2;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            const qsizetype end = quotedEnd(line, i, true);
            add(out.spans, i, end, CodeToken::string);
            i = end;
            previousWord = {};
            continue;
        }
        if (c == u'`') {
            // Starts after the opening backtick; otherwise this is the same scan as for a
            // continued template. Expressions inside ${ } are coloured as part of the string.
            qsizetype end = i + 1;
            while (end < n && line[end] != u'`')
                end += line[end] == u'\\' ? 2 : 1;
            if (end >= n) {
                add(out.spans, i, n, CodeToken::string);
                out.endState = jsTemplate;
                break;
            }
            add(out.spans, i, end + 1, CodeToken::string);
            i = end + 1;
            previousWord = {};
            continue;
        }
        if (c.isDigit() || (c == u'.' && i + 1 < n && line[i + 1].isDigit())) {
            qsizetype end = i + 1;
            // Letters are accepted so that prefixes, hex digits and suffixes stay in the token, as
            // in 0xFF or 10n.
            while (end < n && (line[end].isLetterOrNumber() || line[end] == u'.' || line[end] == u'_' ||
                               ((line[end] == u'+' || line[end] == u'-') && (line[end - 1] == u'e' || line[end - 1] == u'E'))))
                ++end;
            add(out.spans, i, end, CodeToken::number);
            i = end;
            previousWord = {};
            continue;
        }
        if (isIdentStart(c)) {
            qsizetype end = i + 1;
            while (end < n && isIdentPart(line[end]))
                ++end;
            const QStringView word = line.mid(i, end - i);
            const QString text = word.toString();
            // A property name (after a dot) is never a keyword.
            const bool member = i > 0 && line[i - 1] == u'.';
            if (!member && jsKeywords().contains(text))
                add(out.spans, i, end, CodeToken::keyword);
            else if (!member && jsLiterals().contains(text))
                add(out.spans, i, end, CodeToken::literal);
            else if (!member && jsBuiltIns().contains(text))
                add(out.spans, i, end, CodeToken::builtIn);
            else if (previousWord == u"function" || previousWord == u"class")
                add(out.spans, i, end, CodeToken::title);
            previousWord = word;
            i = end;
            continue;
        }
        if (!isSpace(c))
            previousWord = {};
        ++i;
    }
    return out;
}

} // namespace

// The start state must be the end state returned for the line before, in the same language, since
// the numbers mean different things to each scanner.
LineHighlight highlightCodeLine(CodeLanguage language, QStringView line, int startState) {
    switch (language) {
    case CodeLanguage::yaml:
        return yamlLine(line, startState);
    case CodeLanguage::javaScript:
        return jsLine(line, startState);
    case CodeLanguage::json:
        return jsonLine(line);
    }
    // Reached only for a value outside the listed languages; it yields no spans.
    return {};
}

// Ignores letter case. Any other name, the empty one included, gives no value, and a
// CodeHighlighter built with that leaves its text uncoloured.
std::optional<CodeLanguage> codeLanguageFromName(const QString &name) {
    const QString lower = name.toLower();
    if (lower == u"yaml")
        return CodeLanguage::yaml;
    if (lower == u"javascript" || lower == u"js")
        return CodeLanguage::javaScript;
    if (lower == u"json")
        return CodeLanguage::json;
    return std::nullopt;
}

// Some tokens share a colour on purpose of display only, such as number and attribute; they remain
// separate tokens. A token without a case falls back to the plain foreground.
QColor codeTokenColor(CodeToken token) {
    switch (token) {
    case CodeToken::comment:
        return QColor(0xA0A1A7);
    case CodeToken::keyword:
        return QColor(0xA626A4);
    case CodeToken::string:
        return QColor(0x50A14F);
    case CodeToken::number:
    case CodeToken::attribute:
        return QColor(0x986801);
    case CodeToken::literal:
        return QColor(0x0184BB);
    case CodeToken::bullet:
    case CodeToken::meta:
    case CodeToken::title:
        return QColor(0x4078F2);
    case CodeToken::builtIn:
        return QColor(0xC18401);
    }
    return QColor(codeForeground);
}

CodeHighlighter::CodeHighlighter(QTextDocument *document, std::optional<CodeLanguage> language)
    : QSyntaxHighlighter(static_cast<QObject *>(nullptr)), _language(language) {
    // Attached after the language is known, so the first pass already colours.
    setDocument(document);
}

// Qt calls this for a block whose text changed, and goes on to the next block when the stored
// state differs from before. Opening a block comment therefore recolours the lines below it
// without further code.
void CodeHighlighter::highlightBlock(const QString &text) {
    if (!_language)
        return;
    // Built once and shared by all highlighters. The array is indexed by the token's enum value,
    // so its size and the loop bound must grow with the enum, or a new token would read past the
    // end.
    static const auto formats = [] {
        std::array<QTextCharFormat, 10> all;
        for (int t = 0; t < 10; ++t) {
            all[t].setForeground(codeTokenColor(static_cast<CodeToken>(t)));
            if (static_cast<CodeToken>(t) == CodeToken::comment)
                all[t].setFontItalic(true);
        }
        return all;
    }();
    // For the first block the previous state is -1, which matches none of the continuation states,
    // so scanning starts fresh.
    const LineHighlight line = highlightCodeLine(*_language, text, previousBlockState());
    for (const TokenSpan &span : line.spans)
        setFormat(span.start, span.length, formats[static_cast<int>(span.token)]);
    // Must run even when the line has no spans; a blank line inside a block scalar or comment
    // would otherwise break the chain of states.
    setCurrentBlockState(line.endState);
}
