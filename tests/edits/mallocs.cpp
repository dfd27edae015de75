/*
 * Allocates 100000 blocks of 31 bytes, writing one byte in each and keeping only the latest
 * pointer.
 */
#include <cstdlib>
int main()
{
    int i;
    char *p;

    for (i = 0; i < 100000; i++) {
        p = static_cast<char *>(std::malloc(31));
        p[0] = 'x';
    }
    return 0;
}
