// Expression evaluation against the same formula written in C++: the
// compiled sequence walked by ex_eval, the exported expr_eval with its atom
// conversions, and a lambda, with the ratios printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "bench/bench_util.h"
#include "kiv/atom.h"
#include "kiv/expr.h"
#include "kiv/inout.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

// Three benchmarks compute this formula from the same starting inputs, with f2 held at half of f1.
// The first two share one compiled t_expr from formula(), and each writes its inputs before every
// evaluation. The lambda is the yardstick by which main divides their times.
const char *kFormula = "$f1*2.+sin($f2)*pow($f1,2)";

// Compiles once, on first use, after the init calls. A null result is kept as well, so callers
// must test it and skip.
t_expr *formula()
{
    static t_expr *x = [] {
        obex_init();
        qnew_init();
        inout_init();
        t_atom a;
        atom_setsym(&a, gensym(kFormula));
        t_atom types[9];
        return static_cast<t_expr *>(expr_new(1, &a, types));
    }();
    return x;
}

void BM_ExEval(benchmark::State &state)
{
    t_expr *x = formula();
    if (!x) {
        state.SkipWithError("the expr class is not available");
        return;
    }
    double f1 = 0.25;
    t_ex_ex r;
    for (auto _ : state) {
        // Slots 0 and 1 stand for $f1 and $f2. On the first pass they hold 0.25 and 0.125, which
        // gives 0.5 + sin(0.125) * 0.0625, about 0.508.
        x->exp_var[0].ex_cont.v_flt = f1;
        x->exp_var[1].ex_cont.v_flt = f1 * 0.5;
        benchmark::DoNotOptimize(ex_eval(x, x->exp_stack, &r));
        f1 += 1e-6;
    }
}
BENCHMARK(BM_ExEval);

void BM_ExprEvalAtoms(benchmark::State &state)
{
    t_expr *x = formula();
    if (!x) {
        state.SkipWithError("the expr class is not available");
        return;
    }
    t_atom in[2], out;
    double f1 = 0.25;
    for (auto _ : state) {
        atom_setfloat(&in[0], f1);
        atom_setfloat(&in[1], f1 * 0.5);
        benchmark::DoNotOptimize(expr_eval(x, 2, in, &out));
        f1 += 1e-6;
    }
}
BENCHMARK(BM_ExprEvalAtoms);

void BM_Lambda(benchmark::State &state)
{
    auto f = [](double f1, double f2) { return f1 * 2. + std::sin(f2) * std::pow(f1, 2); };
    double f1 = 0.25;
    for (auto _ : state) {
        double f2 = f1 * 0.5;
        // Hides the values from the optimizer, which could otherwise work out part of the formula
        // ahead of time.
        benchmark::DoNotOptimize(f1);
        benchmark::DoNotOptimize(f2);
        benchmark::DoNotOptimize(f(f1, f2));
        f1 += 1e-6;
    }
}
BENCHMARK(BM_Lambda);

} // namespace

int main(int argc, char **argv)
{
    kivbench::TimeKeeper reporter;
    if (!kivbench::runSelected(argc, argv, reporter))
        return 1;
    double lambda = reporter.timeOf("BM_Lambda");
    for (const char *name : {"BM_ExEval", "BM_ExprEvalAtoms"}) {
        double t = reporter.timeOf(name);
        // Skips the line when either time is missing or zero, which also avoids a division by
        // zero. The ratio is only printed and does not affect the exit status.
        if (t > 0 && lambda > 0)
            std::printf("%s: %.1f ns, lambda %.1f ns, ratio %.1f\n", name, t, lambda, t / lambda);
    }
    return 0;
}
