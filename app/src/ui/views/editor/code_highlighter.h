#pragma once

// Syntax colouring of the text editor for YAML, JavaScript and JSON. Each line is coloured from
// its own text and the state the previous line ended in (an open block comment, template string
// or block scalar), so the document's highlighter only revisits the edited lines and the lines
// after them whose starting state changed, never the whole text.

#include <QColor>
#include <QList>
#include <QStringView>
#include <QSyntaxHighlighter>

#include <optional>

enum class CodeLanguage { yaml, javaScript, json };

// What a span of text is, each with its colour in the editor's light colour theme.
enum class CodeToken { comment, keyword, string, number, literal, attribute, bullet, meta, title, builtIn };

struct TokenSpan {
    int start = 0;
    int length = 0;
    CodeToken token = CodeToken::comment;
    bool operator==(const TokenSpan &) const = default;
};

struct LineHighlight {
    QList<TokenSpan> spans;
    // The state the next line starts in: -1 for none (also the state of the first line).
    int endState = -1;
};

// The spans of one line of the language, given the state the line starts in.
LineHighlight highlightCodeLine(CodeLanguage language, QStringView line, int startState = -1);

// "yaml", "javascript" or "json" (also the language names "javaScript" and "js"); none otherwise.
std::optional<CodeLanguage> codeLanguageFromName(const QString &name);

QColor codeTokenColor(CodeToken token);
// The theme's own text and background colours.
inline constexpr QRgb codeForeground = 0xFF383A42;
inline constexpr QRgb codeBackground = 0xFFFAFAFA;

// The highlighter of one document, for one language (the first of the names it knows; none: no
// colouring).
class CodeHighlighter : public QSyntaxHighlighter {
public:
    explicit CodeHighlighter(QTextDocument *document, std::optional<CodeLanguage> language);
    std::optional<CodeLanguage> language() const { return _language; }

protected:
    void highlightBlock(const QString &text) override;

private:
    std::optional<CodeLanguage> _language;
};
