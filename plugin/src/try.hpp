#pragma once
// Ends the enclosing function with the error of a failed ofx::Result<...> expression.

#define VX_TRY(expr)                                                          \
    do {                                                                      \
        if (auto vx_r = (expr); !vx_r) return std::unexpected(vx_r.error()); \
    } while (0)
