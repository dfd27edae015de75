/*
 * Changes globals by name and by pointer: next_id gives 101, then 102, so limits[1] becomes 203.
 */
#include <cstdio>

int counter;
int limits[3] = {10, 20, 30};
static const char *greeting = "hi";

int next_id()
{
    // Initialised once and kept between calls.
    static int last = 100;

    last++;
    counter++;
    return last;
}

int main()
{
    int *p = &limits[1];
    int a = next_id();
    int b = next_id();

    *p = a + b;
    std::printf("%s %d %d\n", greeting, counter, limits[1]);
    return 0;
}
