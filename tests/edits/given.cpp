/*
 * Builds "hello, 42" in a block that asprintf allocates; main frees both strings.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    char *copy = strdup("hello");
    char *made = nullptr;

    if (asprintf(&made, "%s, %d", copy, 42) < 0)
        return 1;
    std::free(copy);
    std::free(made);
    return 0;
}
