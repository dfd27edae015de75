/*
 * n is 1, so main throws, and with no handler the program terminates.
 */
#include <stdexcept>

int main()
{
    int n = 1;

    if (n > 0)
        throw std::logic_error("n is positive");
    return 0;
}
