/*
 * Builds the shared throttler on first use, with enumText naming its keys.
 */
#include "common/throttler.h"

#include "common/base_enums.h"

Throttler<FunctionTag> &throttler() {
    static Throttler<FunctionTag> instance([](const FunctionTag &tag) { return enumText(tag); });
    return instance;
}
