#include "bounded_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QChar>

struct BoundedRegex::Code {
    pcre2_code *code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Shared by every match: only read once made.
pcre2_match_context *limitedContext() {
    static pcre2_match_context *context = [] {
        pcre2_match_context *c = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(c, BoundedRegex::kMatchLimit);
        pcre2_set_depth_limit(c, 1000);
        pcre2_set_heap_limit(c, 1024);  // KiB
        return c;
    }();
    return context;
}

// Match data of one thread: big enough for the whole match, reused by every pattern.
pcre2_match_data *threadMatchData() {
    struct Holder {
        pcre2_match_data *data = pcre2_match_data_create(1, nullptr);
        ~Holder() { pcre2_match_data_free(data); }
    };
    static thread_local Holder holder;
    return holder.data;
}

} // namespace

BoundedRegex::~BoundedRegex() = default;

std::shared_ptr<const BoundedRegex> BoundedRegex::compile(const QString &pattern, QString *error) {
    const QByteArray utf8 = pattern.toUtf8();
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), PCRE2_SIZE(utf8.size()),
                                         PCRE2_UTF | PCRE2_CASELESS, &code, &offset, nullptr);
    if (!compiled) {
        if (error) {
            PCRE2_UCHAR buffer[256];
            pcre2_get_error_message(code, buffer, sizeof buffer);
            *error = QStringLiteral("%1 at offset %2").arg(QString::fromUtf8(reinterpret_cast<const char *>(buffer))).arg(offset);
        }
        return nullptr;
    }
    // Without the JIT (not built for this machine) the interpreter runs under the same limits.
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    std::shared_ptr<BoundedRegex> out(new BoundedRegex());
    out->_code = std::make_unique<Code>();
    out->_code->code = compiled;
    return out;
}

bool BoundedRegex::matches(std::string_view subject) const {
    const int rc = pcre2_match(_code->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               PCRE2_NO_UTF_CHECK, threadMatchData(), limitedContext());
    // Errors (the work limit among them) count as no match.
    return rc >= 0;
}

namespace {

// Takes the longest of the runs collected.
void keepLongest(std::string &best, std::string &run) {
    if (run.size() > best.size())
        best = run;
    run.clear();
}

bool isAsciiLiteral(QChar c) { return c.unicode() < 0x80 && c.unicode() >= 0x20; }

} // namespace

std::string BoundedRegex::requiredLiteral(const QString &pattern) {
    // Only the top level is read: a group, class, escape of a class, anchor or any character
    // followed by an optional quantifier ends a run. A top-level alternative means no literal.
    std::string best, run;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern.at(i);
        switch (c.unicode()) {
        case '|':
            return {};
        case '(': {
            // Options and verbs ((?x), (*UCP), ...) can change how the rest reads: no literal.
            if (i + 1 < n && pattern.at(i + 1) == QLatin1Char('*'))
                return {};
            if (i + 2 < n && pattern.at(i + 1) == QLatin1Char('?')) {
                const QChar o = pattern.at(i + 2);
                if (o.isLetter() || o == QLatin1Char('-') || o == QLatin1Char('^'))
                    return {};
            }
            // Skip the whole group, with nested groups, classes and escapes.
            int depth = 0;
            bool inClass = false;
            for (; i < n; ++i) {
                const QChar g = pattern.at(i);
                if (g == QLatin1Char('\\')) {
                    ++i;
                    continue;
                }
                if (inClass) {
                    if (g == QLatin1Char('[') && i + 1 < n && pattern.at(i + 1) == QLatin1Char(':')) {
                        const qsizetype end = pattern.indexOf(QLatin1String(":]"), i + 2);
                        if (end < 0)
                            return {};
                        i = end + 1;
                    } else if (g == QLatin1Char(']')) {
                        inClass = false;
                    }
                    continue;
                }
                if (g == QLatin1Char('['))
                    inClass = true;
                else if (g == QLatin1Char('('))
                    ++depth;
                else if (g == QLatin1Char(')') && --depth == 0)
                    break;
            }
            if (i >= n)
                return {};  // unbalanced: the pattern does not compile anyway
            keepLongest(best, run);
            break;
        }
        case '[': {
            ++i;
            if (i < n && pattern.at(i) == QLatin1Char('^'))
                ++i;
            if (i < n && pattern.at(i) == QLatin1Char(']'))
                ++i;
            for (; i < n && pattern.at(i) != QLatin1Char(']'); ++i) {
                if (pattern.at(i) == QLatin1Char('\\')) {
                    ++i;
                } else if (pattern.at(i) == QLatin1Char('[') && i + 1 < n && pattern.at(i + 1) == QLatin1Char(':')) {
                    // A named class inside: [:alpha:]
                    const qsizetype end = pattern.indexOf(QLatin1String(":]"), i + 2);
                    if (end < 0)
                        return {};
                    i = end + 1;
                }
            }
            if (i >= n)
                return {};
            keepLongest(best, run);
            break;
        }
        case '{': {
            // A counted repeat ({2}, {1,3}, {0,}) may leave the atom before out; any other brace
            // is a plain character, which this reader does not take.
            qsizetype end = i + 1;
            while (end < n && (pattern.at(end).isDigit() || pattern.at(end) == QLatin1Char(',')))
                ++end;
            const bool counted = end > i + 1 && end < n && pattern.at(end) == QLatin1Char('}');
            if (counted) {
                if (!run.empty())
                    run.pop_back();
                i = end;
            }
            keepLongest(best, run);
            break;
        }
        case '*':
        case '?':
            // The atom before may be absent.
            if (!run.empty())
                run.pop_back();
            keepLongest(best, run);
            break;
        case '+':
            keepLongest(best, run);
            break;
        case '.':
        case '^':
        case '$':
            keepLongest(best, run);
            break;
        case '\\': {
            if (i + 1 >= n)
                return {};
            const QChar e = pattern.at(++i);
            if (!e.isLetterOrNumber() && isAsciiLiteral(e)) {
                run += char(e.unicode());
            } else {
                // \d, \w, \b, \Q...: a class, an anchor or something this reader does not follow.
                if (e == QLatin1Char('Q'))
                    return {};
                keepLongest(best, run);
            }
            break;
        }
        default:
            if (isAsciiLiteral(c))
                run += char(QChar::toLower(c.unicode()));
            else
                keepLongest(best, run);
        }
    }
    keepLongest(best, run);
    return best;
}

std::string BoundedRegex::requiredWildcardLiteral(const QString &pattern) {
    std::string best, run;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
            c == QLatin1Char('\\') || !isAsciiLiteral(c)) {
            keepLongest(best, run);
            if (c == QLatin1Char('[')) {
                while (i < pattern.size() && pattern.at(i) != QLatin1Char(']'))
                    ++i;
            }
            continue;
        }
        run += char(QChar::toLower(c.unicode()));
    }
    keepLongest(best, run);
    return best;
}
