/*
 * Draws the key once, in the constructor's initialiser, from uniqueId().
 */
#include "providers/unique_key_state.h"

#include "common/snowflake.h"

UniqueKeyStateMixin::UniqueKeyStateMixin() : _uniqueKey(uniqueId()) {}
