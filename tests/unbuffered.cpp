// Preloaded into a program, leaves its standard output unbuffered, as stdbuf -o0 does: each
// printf is a write of its own, so that the first one fails at once where nothing can be written.
#include <cstdio>

__attribute__((constructor)) static void leave_unbuffered()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}
