// Preloaded into a program, makes one request for heap fail, as an exhausted heap would, and
// passes every other request on to the C library. With FAILING_MALLOC_AT=K in the environment it
// is the K-th call of malloc, of any size, and FAILING_MALLOC_REPORT names a file that is created
// when that call is reached; without it, it is the first request for 31 bytes.
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" void *__libc_malloc(std::size_t size);

extern "C" void *malloc(std::size_t size)
{
    static bool failed = false;
    static long calls = 0;
    const char *failing_at;

    calls++;
    failing_at = std::getenv("FAILING_MALLOC_AT");
    if (!failed && (failing_at != nullptr ? calls == std::atol(failing_at) : size == 31)) {
        failed = true;
        const char *report = std::getenv("FAILING_MALLOC_REPORT");
        if (report != nullptr)
            close(open(report, O_WRONLY | O_CREAT, 0644));
        return nullptr;
    }
    return __libc_malloc(size);
}
