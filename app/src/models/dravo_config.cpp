/*
 * Converts the parts of a parsed profile whose JSON shape differs from the field they fill: rule
 * lines become Rule objects, and provider or sub-rule objects shrink to their keys.
 */
#include "models/dravo_config.h"

QList<Rule> dravo_config_detail::readRuleLines(const Json &json) {
    QList<Rule> rules;
    for (const QString &line : ValueCodec<QList<QString>>::read(json))
        rules.append(Rule::parse(line));
    return rules;
}

QList<QString> dravo_config_detail::readObjectKeys(const Json &json) {
    if (!json.is_object())
        value_detail::throwType(QStringLiteral("Map"), json);
    // The values are not looked at, so a malformed entry still yields its name.
    QList<QString> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.append(value_detail::fromStd(it.key()));
    return keys;
}

OSTREL_RECORD_INSTANTIATE(ProxyGroup);
OSTREL_RECORD_INSTANTIATE(Proxy);
OSTREL_RECORD_INSTANTIATE(DravoConfig);
OSTREL_RECORD_INSTANTIATE(CustomOverwriteDate);
OSTREL_RECORD_INSTANTIATE(CustomOverwriteSelectorState);
OSTREL_RECORD_INSTANTIATE(RuleTargetsSelectorState);
OSTREL_RECORD_INSTANTIATE(OverwriteIncludeSelectorState);
