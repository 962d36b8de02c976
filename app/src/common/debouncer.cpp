#include "common/debouncer.h"

#include "enum/enum.h"

Debouncer<FunctionTag> &debouncer() {
    static Debouncer<FunctionTag> instance([](const FunctionTag &tag) { return enumText(tag); });
    return instance;
}
