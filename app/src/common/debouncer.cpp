/*
 * Supplies the shared debouncer, created on first use, which labels its log lines with the text of
 * each key.
 */
#include "common/debouncer.h"

#include "common/base_enums.h"

QString DebounceKey::text() const {
    if (const auto *tag = std::get_if<FunctionTag>(&_value))
        return enumText(*tag);
    return std::get<QString>(_value);
}

Debouncer<DebounceKey> &debouncer() {
    static Debouncer<DebounceKey> instance([](const DebounceKey &key) { return key.text(); });
    return instance;
}
