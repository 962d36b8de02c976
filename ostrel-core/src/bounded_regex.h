#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>

// A regular expression for host names, compiled once (with the JIT where the machine has it) and
// matched under a fixed work limit, so a pattern that backtracks badly costs a bounded time and
// counts as no match. Matching is case-insensitive; one compiled pattern serves every thread.
class BoundedRegex {
public:
    // The pattern, or null with the reason in error.
    static std::shared_ptr<const BoundedRegex> compile(const QString &pattern, QString *error);
    ~BoundedRegex();

    // subject: UTF-8.
    bool matches(std::string_view subject) const;

    // A run of characters that every match of the pattern contains, lower case (ASCII only);
    // empty when none can be told. Lets many patterns be skipped with one pass over the subject.
    static std::string requiredLiteral(const QString &pattern);
    // The same for a wildcard pattern ("*", "?" and "[...]" as in file names).
    static std::string requiredWildcardLiteral(const QString &pattern);

    // Work limit of one match (backtracking steps of the matcher).
    static constexpr uint32_t kMatchLimit = 100000;

private:
    BoundedRegex() = default;
    struct Code;
    std::unique_ptr<Code> _code;
};
