/*
 * Allocates 500 heap blocks of one int, then frees them in allocation order.
 */
#include <cstdlib>
int main()
{
    int *p[500];
    int i;

    for (i = 0; i < 500; i++) {
        p[i] = static_cast<int *>(std::malloc(sizeof(int)));
        *p[i] = i;
    }
    for (i = 0; i < 500; i++)
        std::free(p[i]);
    return 0;
}
