/*
 * Writes to unbuffered standard error, then to standard output, whose line waits for exit in a
 * pipe.
 */
#include <cstdio>
int main()
{
    std::fprintf(stderr, "a warning first\n");
    std::printf("then the answer\n");
    return 0;
}
