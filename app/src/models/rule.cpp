/*
 * Turns comma-separated rule lines into Rule records and back. Both readers go through split(),
 * which isolates the keyword, then partsOf(), which sorts the remaining parts by the grammar of
 * the type, then build(), which fills the record. The lenient reader falls back to defaults, while
 * the strict one checks the parts between partsOf() and build() and throws at the first problem.
 * rawValue() picks the same fields that build() fills, so the two have to change together.
 */
#include "models/rule.h"

#include "common/indexing.h"
#include "common/snowflake.h"

namespace {

std::optional<QString> nonEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

struct SplitLine {
    QString keyword;
    std::optional<RuleAction> action; // absent for an unknown keyword
    QStringList rest;
};

SplitLine split(const QString &line) {
    QStringList parts = line.split(QLatin1Char(','));
    for (QString &part : parts)
        part = part.trimmed();
    SplitLine out;
    // Splitting yields at least one part even for an empty line, so takeFirst() has something to
    // take. Only the keyword is uppercased: " domain , a.com" gives "DOMAIN" and "a.com", and the
    // other parts keep their case.
    out.keyword = parts.takeFirst().toUpper();
    out.rest = parts;
    for (const RuleAction action : enumValues<RuleAction>()) {
        if (RuleActionExt::value(action) == out.keyword) {
            out.action = action;
            break;
        }
    }
    return out;
}

// Payload, target and parameters of the parts after the keyword, by the grammar of the type.
struct Parts {
    std::optional<QString> payload;
    std::optional<QString> target;
    QStringList params;
};

Parts partsOf(RuleAction action, const QStringList &rest) {
    Parts out;
    if (action == RuleAction::MATCH) {
        if (!rest.isEmpty())
            out.target = nonEmpty(rest.first());
    } else if (RuleActionExt::hasCommaPayload(action)) {
        // The payload may contain commas itself, so the target is taken from the end and the parts
        // between are joined again: "((DOMAIN,a.com),(NETWORK,UDP)),REJECT" gives the target
        // REJECT and everything before it as payload. A single part counts as the target, and
        // `params` stays empty for these types.
        if (!rest.isEmpty())
            out.target = nonEmpty(rest.last());
        if (rest.size() >= 2)
            out.payload = nonEmpty(rest.mid(0, rest.size() - 1).join(QLatin1Char(',')));
    } else {
        if (!rest.isEmpty())
            out.payload = nonEmpty(rest.at(0));
        if (rest.size() >= 2)
            out.target = nonEmpty(rest.at(1));
        out.params = rest.mid(2);
    }
    return out;
}

// RULE_SET keeps its payload in ruleProvider and SUB_RULE its target in subRule; the other types
// use content and ruleTarget. Parameters other than the two flags are dropped here, so a caller
// that wants them refused has to check first.
Rule build(RuleAction action, const Parts &parts, std::optional<qint64> id) {
    Rule rule{.id = buildId(id), .ruleAction = action};
    if (action == RuleAction::RULE_SET)
        rule.ruleProvider = parts.payload;
    else
        rule.content = parts.payload;
    if (action == RuleAction::SUB_RULE)
        rule.subRule = parts.target;
    else
        rule.ruleTarget = parts.target;
    rule.src = parts.params.contains(QStringLiteral("src"));
    rule.noResolve = parts.params.contains(QStringLiteral("no-resolve"));
    return rule;
}

[[noreturn]] void reject(const QString &line, const QString &reason) {
    throw FormatException(QStringLiteral("Invalid rule: ") + reason, line);
}

// "(...)" with every parenthesis closed in order.
bool balancedGroup(const QString &payload) {
    if (!payload.startsWith(QLatin1Char('(')) || !payload.endsWith(QLatin1Char(')')))
        return false;
    int depth = 0;
    for (const QChar c : payload) {
        // A negative depth means a group was closed before it was opened. That refuses "())(()",
        // whose counts match and whose ends look right.
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth < 0)
            return false;
    }
    return depth == 0;
}

} // namespace

Rule Rule::parse(const QString &line, std::optional<qint64> id) {
    const SplitLine s = split(line);
    // A blank line, or one that starts with a comma, gives the default rule, and whatever follows
    // the comma is ignored.
    if (s.keyword.isEmpty())
        return Rule{.id = buildId(id), .ruleAction = RuleAction::DOMAIN, .ruleTarget = QStringLiteral("DIRECT")};
    const RuleAction action = s.action.value_or(RuleAction::DOMAIN);
    return build(action, partsOf(action, s.rest), id);
}

Rule Rule::parseStrict(const QString &line, std::optional<qint64> id) {
    const SplitLine s = split(line);
    if (s.keyword.isEmpty())
        reject(line, QStringLiteral("the rule type is missing"));
    if (!s.action)
        reject(line, QStringLiteral("unknown rule type ") + s.keyword);
    const RuleAction action = *s.action;
    const QString &keyword = RuleActionExt::value(action);
    const Parts parts = partsOf(action, s.rest);
    if (action == RuleAction::MATCH) {
        // The count is taken before empty parts are judged: "MATCH,DIRECT," has two parts and
        // fails here, while "MATCH," has one empty part and fails at the target check below.
        if (s.rest.size() != 1)
            reject(line, QStringLiteral("MATCH takes exactly one target"));
    } else if (!parts.payload) {
        reject(line, keyword + QStringLiteral(" needs a payload and a target"));
    }
    if (!parts.target)
        reject(line, keyword + QStringLiteral(" needs a target"));
    const bool logic = action == RuleAction::AND || action == RuleAction::OR || action == RuleAction::NOT
        || action == RuleAction::SUB_RULE;
    // The payload can be dereferenced because the logic types are not MATCH and so have passed the
    // payload check above.
    if (logic && !balancedGroup(*parts.payload))
        reject(line, keyword + QStringLiteral(" needs a parenthesised condition"));
    // A trailing comma leaves an empty parameter, which is refused like any other unknown one.
    for (const QString &param : parts.params) {
        if (!RuleActionExt::hasParams(action))
            reject(line, keyword + QStringLiteral(" takes no parameters"));
        if (param != QLatin1String("src") && param != QLatin1String("no-resolve"))
            reject(line, QStringLiteral("unknown parameter ") + param);
    }
    return build(action, parts, id);
}

Rule Rule::init() {
    return Rule{.id = -1, .ruleAction = RuleAction::DOMAIN, .ruleTarget = QStringLiteral("DIRECT")};
}

QString RuleExt::rawValue(const Rule &rule) {
    QStringList parts{RuleActionExt::value(rule.ruleAction)};
    std::optional<QString> payload;
    if (rule.ruleAction == RuleAction::RULE_SET)
        payload = rule.ruleProvider;
    else if (rule.ruleAction != RuleAction::MATCH)
        payload = rule.content;
    // Absent and empty parts are left out altogether, without a placeholder comma.
    if (present(payload))
        parts << *payload;
    const std::optional<QString> &target = rule.ruleAction == RuleAction::SUB_RULE ? rule.subRule : rule.ruleTarget;
    if (present(target))
        parts << *target;
    if (RuleActionExt::hasParams(rule.ruleAction)) {
        if (rule.src)
            parts << QStringLiteral("src");
        if (rule.noResolve)
            parts << QStringLiteral("no-resolve");
    }
    return parts.join(QLatin1Char(','));
}

Rule RuleExt::autoOrder(const Rule &rule, const std::optional<QString> &before) {
    // An empty order key counts as missing. The new key has no lower bound, only `before` as its
    // upper one.
    if (present(rule.order))
        return rule;
    return rule.copyWith([&](Rule &c) { c.order = indexing().generateKeyBetween(std::nullopt, before); });
}

OSTREL_RECORD_INSTANTIATE(Rule);
