#include "common/throttler.h"

#include "enum/enum.h"

Throttler<FunctionTag> &throttler() {
    static Throttler<FunctionTag> instance([](const FunctionTag &tag) { return enumText(tag); });
    return instance;
}
