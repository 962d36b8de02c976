#pragma once

// A routing rule of the core: keyword, payload, target and optional parameters, kept as a record
// and turned from and into its configuration line ("IP-CIDR,10.0.0.0/8,DIRECT,no-resolve").

#include "enum/enum.h"
#include "models/record.h"

struct Rule {
    qint64 id = 0;
    RuleAction ruleAction = RuleAction::DOMAIN;
    std::optional<QString> content;
    std::optional<QString> ruleTarget;
    std::optional<QString> ruleProvider;
    std::optional<QString> subRule;
    bool noResolve = false;
    bool src = false;
    std::optional<QString> order;

    // Reads a rule line; never fails: an unknown keyword reads as DOMAIN and missing parts stay
    // absent, so the core judges the line when it loads the configuration. Without an id the rule
    // gets a fresh one.
    static Rule parse(const QString &line, std::optional<qint64> id = std::nullopt);
    // Reads a rule line typed or imported by the user, refusing a line the core could not load:
    // throws FormatException naming what is wrong (unknown keyword, missing payload or target,
    // unknown or misplaced parameters, unbalanced parentheses of a logic rule).
    static Rule parseStrict(const QString &line, std::optional<qint64> id = std::nullopt);
    // The blank rule the custom-rule editor starts from.
    static Rule init();

    OSTREL_RECORD(Rule,
                  OSTREL_FIELD(id),
                  OSTREL_FIELD(ruleAction),
                  OSTREL_FIELD(content),
                  OSTREL_FIELD(ruleTarget),
                  OSTREL_FIELD(ruleProvider),
                  OSTREL_FIELD(subRule),
                  OSTREL_FIELD(noResolve),
                  OSTREL_FIELD(src),
                  OSTREL_FIELD(order))
};
OSTREL_RECORD_EXTERN(Rule);

namespace RuleExt {
// The rule's configuration line.
QString rawValue(const Rule &rule);
// The rule unchanged when it has an order key; otherwise a copy with a key before `before`.
Rule autoOrder(const Rule &rule, const std::optional<QString> &before);
} // namespace RuleExt
