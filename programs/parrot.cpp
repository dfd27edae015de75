// parrot: reads a number and a word and writes each back in a line of its own.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int foo(int a);

int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    char *st;
    int x;
    char sign[2];
    char zero[2];
    char digits[12] = "";
    int signs;
    int zeros;
    int digit_runs;
    int length;
    long long value;
    const char *error = nullptr;

    st = static_cast<char *>(std::malloc(31));
    if (st == nullptr) {
        std::fprintf(stderr, "parrot: out of memory\n");
        return 1;
    }

    // The number is taken apart rather than read with "%d", which would keep
    // every leading zero on the heap and wrap a value outside int silently:
    // white space and a sign; the leading zeros, of which only the first is
    // kept, to show that there were any; then at most 11 digits, one more
    // than any int needs. Each read gives 1 for what it found, else 0 or EOF.
    signs = std::scanf(" %1[+-]", sign);
    zeros = std::scanf("%1[0]%*[0]", zero);
    digit_runs = std::scanf("%11[0123456789]", digits);
    value = std::strtoll(digits, nullptr, 10);
    if (signs == 1 && sign[0] == '-')
        value = -value;

    if (std::ferror(stdin) != 0)
        error = "cannot read standard input";
    else if (zeros != 1 && digit_runs != 1)
        error = std::feof(stdin) != 0 ? "input ends before the number"
                                      : "no number at the start of the input";
    else if (value < INT_MIN || value > INT_MAX)
        error = "the number is outside the range of int";
    // The white space before the word is skipped on its own, so that %n
    // counts the word's characters alone: a NUL byte among them is kept by
    // %30s but would cut the word short when it is written. A read error
    // can stop %30s after part of the word, with the word still counted.
    else if (std::scanf("%*[\t\n\v\f\r ]") == EOF || std::scanf("%30s%n", st, &length) != 1 ||
             std::ferror(stdin) != 0)
        error =
            std::ferror(stdin) != 0 ? "cannot read standard input" : "input ends before the word";
    else if (std::strlen(st) != static_cast<std::size_t>(length))
        error = "the word holds a NUL byte";
    if (error != nullptr) {
        std::fflush(stdout); // standard output first: the order of writing
        std::fprintf(stderr, "parrot: %s\n", error);
        std::free(st);
        return 1;
    }
    x = static_cast<int>(value);

    // At a terminal each line is written at once, to a file or a pipe all at the end. A line is
    // not written once a write has failed, so that the output stops there, and errno keeps the
    // cause of the failed write for the message.
    std::printf("Integer x ist %d\n", x);
    if (std::ferror(stdout) == 0)
        std::printf("Eingegebener String ist %s\n", st);
    std::free(st);
    if (std::ferror(stdout) == 0)
        std::printf("Returnvalue of foo is %d\n", foo(0));

    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "parrot: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// Whether a is non-zero: 1 if it is, 0 if it is not.
int foo(int a)
{
    return a != 0 ? 1 : 0;
}
