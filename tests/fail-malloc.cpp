// Preloaded into a program, makes the first request for 31 bytes fail, as an exhausted heap would,
// and passes every other request on to the C library.
#include <cstddef>

extern "C" void *__libc_malloc(std::size_t size);

extern "C" void *malloc(std::size_t size)
{
    static bool failed = false;

    if (size == 31 && !failed) {
        failed = true;
        return nullptr;
    }
    return __libc_malloc(size);
}
