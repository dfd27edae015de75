/*
 * An exception thrown in check passes through twice, which has no handler, to main.
 */
#include <cstdio>
#include <stdexcept>

int check(int n)
{
    if (n < 0)
        throw std::invalid_argument("negative");
    return n * 2;
}

int twice(int n)
{
    int result = check(n);
    return result;
}

int main()
{
    int total = 0;

    try {
        // The throw skips this assignment, so total stays 0 until the handler sets it.
        total = twice(-1);
    } catch (const std::invalid_argument &error) {
        std::printf("caught: %s\n", error.what());
        total = -1;
    }
    std::printf("total %d\n", total);
    return 0;
}
