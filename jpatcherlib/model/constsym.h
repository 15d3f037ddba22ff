// The symbol of a string literal, made once per literal: box creation names
// dozens of keys per box, and each gensym hashes and compares the text again.
#pragma once

#include <cstddef>

#include "kiv/symbol.h"

namespace kiv::box {

template <std::size_t N>
struct Literal {
    char text[N];
    consteval Literal(const char (&s)[N])
    {
        for (std::size_t i = 0; i < N; i++)
            text[i] = s[i];
    }
};

// Symbols are never freed, so the pointer stays good for the process.
template <Literal L>
symbol *sym()
{
    static symbol *const s = gensym(L.text);
    return s;
}

} // namespace kiv::box
