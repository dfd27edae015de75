/*
 * Prints 100000 numbered lines, 0 to 99999, to standard output.
 */
#include <cstdio>
int main()
{
    int i;

    for (i = 0; i < 100000; i++)
        std::printf("line %d of the many that this loop prints\n", i);
    return 0;
}
