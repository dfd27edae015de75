/*
 * Mixes malloc and new blocks; each goes back by its own kind, c by delete, the others by free.
 */
#include <cstdlib>

int main()
{
    int *a = static_cast<int *>(std::malloc(sizeof(int))), *b = static_cast<int *>(std::malloc(2 * sizeof(int)));
    int *c;
    int *d = static_cast<int *>(std::malloc(3 * sizeof(int)));

    *(c = new int) = 5;
    b[1] = 3;
    d[2] = 4;
    delete c;
    std::free(d);
    std::free(b);
    std::free(a);
    return 0;
}
