// Preloaded into a program, buffers its standard output a line at a time, as the C library does
// at a terminal, whatever standard output is: a file then takes each line as a write of its own.
#include <cstdio>

__attribute__((constructor)) static void buffer_by_line()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}
