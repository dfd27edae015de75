// Preloaded into a program, makes one call of malloc fail, as an exhausted heap would, and passes
// every other call on to the C library: the first call, or with FAILING_MALLOC_AT=K in the
// environment the K-th. FAILING_MALLOC_REPORT, if set, names a file that is created when the
// failing call is reached.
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
    if (!failed && calls == (failing_at != nullptr ? std::atol(failing_at) : 1)) {
        failed = true;
        const char *report = std::getenv("FAILING_MALLOC_REPORT");
        if (report != nullptr)
            close(open(report, O_WRONLY | O_CREAT, 0644));
        return nullptr;
    }
    return __libc_malloc(size);
}
