/*
 * Writes four bytes by count, so the NUL does not end the output.
 */
#include <cstdio>
int main()
{
    std::fwrite("a\0b\n", 1, 4, stdout);
    std::fflush(stdout);
    return 0;
}
