// Writes the Lanczos filter's table as C++ source. Its samples need sines,
// which the compiler cannot evaluate, so they are computed here, at build
// time, with the same code the library runs, and printed exactly (hex).
#include <cstdio>

#include "bitwrap/lanczos3_shape.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Made by the build (bitwrap/tablegen/lanczos3_table.cpp).\n");
    for (long i = 0; i <= kiv::bitwrap::kLanczos3Samples; ++i)
        std::fprintf(out, "%a,\n", kiv::bitwrap::lanczos3Sample(i));
    const bool ok = std::ferror(out) == 0;
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
