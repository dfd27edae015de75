#include <cstdlib>

int main()
{
    int *a = static_cast<int *>(std::malloc(sizeof(int))), *b = static_cast<int *>(std::malloc(2 * sizeof(int)));
    int *c;

    *(c = new int) = 5;
    b[1] = 3;
    delete c;
    std::free(b);
    std::free(a);
    return 0;
}
