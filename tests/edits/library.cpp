/*
 * Fills a struct and two strings by library calls; snprintf returns 6, so main returns 0.
 */
#include <cstdio>
#include <cstring>

struct point {
    int x, y;
};

int main()
{
    point z;
    char s[16];
    char t[16];
    int n;

    std::memset(&z, 0, sizeof z);
    std::strcpy(s, "hello");
    n = std::snprintf(t, sizeof t, "%s!", s);
    std::memcpy(s, t, 3);
    return n - 6;
}
