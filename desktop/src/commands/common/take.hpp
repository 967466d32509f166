#pragma once
// The commands' argument step: obtains a value or answers its failure. Parameters are taken
// in declaration order and the first that fails ends the call, so a command names its first
// wrong argument and no later one.
#include <expected>

#define VELMORA_TAKE(var, expr)                                    \
    auto var##_taken = (expr);                                     \
    if (!var##_taken) return std::unexpected(var##_taken.error()); \
    auto& var = *var##_taken
