// The one way an error travels up: bind the value of a std::expected, or return its error from
// the enclosing function (which must return a std::expected whose error the first converts to).
// A call whose error needs translating, or whose failure needs cleaning up, spells it out instead.
#pragma once

#include <expected>
#include <utility>

// Binds the value of `expr` to `var`, or returns its error.
#define VELMORA_TRY(var, expr) \
    auto var = (expr);         \
    if (!var) return std::unexpected(std::move(var).error())

// Runs `expr` for its success alone, or returns its error.
#define VELMORA_TRY_VOID(expr)                                              \
    do {                                                                    \
        if (auto velmora_try_result_ = (expr); !velmora_try_result_)        \
            return std::unexpected(std::move(velmora_try_result_).error()); \
    } while (false)
