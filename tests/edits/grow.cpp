/*
 * Grows a heap block from 2 ints to 1000 with another block allocated after it.
 */
#include <cstdlib>

int main()
{
    int *a = static_cast<int *>(std::malloc(2 * sizeof(int)));
    int *wall = static_cast<int *>(std::malloc(sizeof(int)));
    int *b;

    a[0] = 7;
    a[1] = 8;
    // The 7 and 8 are kept, but the block may move, so only b is used from here.
    b = static_cast<int *>(std::realloc(a, 1000 * sizeof(int)));
    b[2] = 9;
    std::free(b);
    std::free(wall);
    return 0;
}
