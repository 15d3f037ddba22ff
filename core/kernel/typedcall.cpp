// Typed function calls: a method is called with argument words placed as
// integer (or pointer) parameters and doubles, each pattern through its own
// function type.
#include <array>
#include <cstdint>
#include <utility>

#include "kiv/obj.h"
#include "kiv/post.h"

// Methods are called through the function type their entry declares.
#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

using Word = intptr_t;

template <unsigned Mask, size_t I>
using ArgT = std::conditional_t<(Mask >> I) & 1u, double, Word>;

template <unsigned Mask, size_t I>
ArgT<Mask, I> arg(const t_atom *av)
{
    if constexpr ((Mask >> I) & 1u)
        return av[I].a_w.w_float;
    else
        return static_cast<Word>(av[I].a_w.w_long);
}

// Mask bit i set: argument i is a double.
template <bool WithObject, unsigned Mask, size_t... I>
void *invoke(method fn, void *x, const t_atom *av, std::index_sequence<I...>)
{
    if constexpr (WithObject) {
        using F = void *(*)(void *, ArgT<Mask, I>...);
        return reinterpret_cast<F>(fn)(x, arg<Mask, I>(av)...);
    } else {
        using F = void *(*)(ArgT<Mask, I>...);
        return reinterpret_cast<F>(fn)(arg<Mask, I>(av)...);
    }
}

using Caller = void *(*)(method, void *, const t_atom *);

template <bool WithObject, size_t N, unsigned Mask>
void *call(method fn, void *x, const t_atom *av)
{
    return invoke<WithObject, Mask>(fn, x, av, std::make_index_sequence<N>{});
}

template <bool WithObject, size_t N, unsigned... Masks>
constexpr std::array<Caller, sizeof...(Masks)> table_of(std::integer_sequence<unsigned, Masks...>)
{
    return {&call<WithObject, N, Masks>...};
}

// Callers for one to four arguments, indexed by mask; five to eight only
// with integer words.
template <bool WithObject>
struct Callers {
    static constexpr auto one = table_of<WithObject, 1>(std::make_integer_sequence<unsigned, 2>{});
    static constexpr auto two = table_of<WithObject, 2>(std::make_integer_sequence<unsigned, 4>{});
    static constexpr auto three = table_of<WithObject, 3>(std::make_integer_sequence<unsigned, 8>{});
    static constexpr auto four = table_of<WithObject, 4>(std::make_integer_sequence<unsigned, 16>{});
    static constexpr std::array<Caller, 4> wide = {&call<WithObject, 5, 0>, &call<WithObject, 6, 0>,
                                                   &call<WithObject, 7, 0>, &call<WithObject, 8, 0>};
};

template <bool WithObject>
void *dispatch(method fn, void *x, symbol *s, long ac, const t_atom *av)
{
    const char *name = s ? s->name : "";
    if (ac == 0) {
        if constexpr (WithObject)
            return reinterpret_cast<void *(*)(void *)>(fn)(x);
        else
            return reinterpret_cast<void *(*)()>(fn)();
    }
    if (ac < 0 || !av) {
        kiv_error("%s: %d: unknown argument combination", name, 0);
        return nullptr;
    }
    // Digit i of the code: 2 for a double, 1 for an integer word.
    unsigned long long code = 0;
    unsigned mask = 0;
    for (long i = 0; i < ac && i < 16; i++) {
        bool dbl = av[i].a_type == A_FLOAT;
        code |= static_cast<unsigned long long>(dbl ? 2 : 1) << (4 * i);
        if (dbl)
            mask |= 1u << i;
    }
    using C = Callers<WithObject>;
    Caller caller = nullptr;
    switch (ac) {
    case 1: caller = C::one[mask]; break;
    case 2: caller = C::two[mask]; break;
    case 3: caller = C::three[mask]; break;
    case 4: caller = C::four[mask]; break;
    case 5: case 6: case 7: case 8:
        if (mask == 0)
            caller = C::wide[ac - 5];
        break;
    default: break;
    }
    if (!caller) {
        kiv_error("%s: %lld: unknown argument combination", name, code);
        return nullptr;
    }
    return caller(fn, x, av);
}

} // namespace

extern "C" {

void *funcall(method fn, symbol *s, long ac, t_atom *av) { return dispatch<false>(fn, nullptr, s, ac, av); }

void *ob_funcall(method fn, void *x, symbol *s, long ac, t_atom *av)
{
    return dispatch<true>(fn, x, s, ac, av);
}

} // extern "C"
