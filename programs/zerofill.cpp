// zerofill: clears a local array of eight ints. It reads nothing and writes nothing.
#include <iterator>

int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    int a[8];
    int i;

    for (i = 0; i < static_cast<int>(std::size(a)); i++)
        a[i] = 0;
    return 0;
}
