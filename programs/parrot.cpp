// parrot: reads a number and a word and writes each back in a line of its own.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *read_int(int *number);
const char *read_word(char *word);
int foo(int a);

int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    char *st;
    int x;
    const char *error;

    st = static_cast<char *>(std::malloc(31));
    if (st == nullptr) {
        std::fprintf(stderr, "parrot: out of memory\n");
        return 1;
    }
    error = read_int(&x);
    if (error == nullptr)
        error = read_word(st);
    if (error != nullptr) {
        std::fprintf(stderr, "parrot: %s\n", error);
        std::free(st);
        return 1;
    }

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

// Reads a whole number into *number as "%d" reads one, and returns what is wrong with the input,
// or nullptr. It is not a plain "%d": that would store a number outside int as some other value,
// which the C library leaves undefined, and the C library keeps each leading zero that "%d" reads
// on the heap, so that a long run of zeros takes as much memory. The number is taken apart
// instead: white space and a sign; the leading zeros, of which only the first is kept, to show
// that there were any; then at most 11 digits, one more than any int needs. Each read gives 1
// for what it found, else 0 or EOF.
const char *read_int(int *number)
{
    char sign[2];
    char zero[2];
    char digits[12] = "";
    int signs;
    int zeros;
    int digit_runs;
    long long value;

    signs = std::scanf(" %1[+-]", sign);
    zeros = std::scanf("%1[0]%*[0]", zero);
    digit_runs = std::scanf("%11[0123456789]", digits);
    value = std::strtoll(digits, nullptr, 10);
    if (signs == 1 && sign[0] == '-')
        value = -value;

    if (std::ferror(stdin) != 0)
        return "cannot read standard input";
    if (zeros != 1 && digit_runs != 1)
        return std::feof(stdin) != 0 ? "input ends before the number"
                                     : "no number at the start of the input";
    if (value < INT_MIN || value > INT_MAX)
        return "the number is outside the range of int";
    *number = static_cast<int>(value);
    return nullptr;
}

// Reads the word, at most 30 characters, into the 31 bytes at word, and returns what is wrong
// with the input, or nullptr. The white space before it is skipped on its own, so that %n counts
// the word's characters alone: a NUL byte among them is kept by %30s but would cut the word short
// when it is written. A read error can stop %30s after part of the word, with the word still
// counted.
const char *read_word(char *word)
{
    int length;

    if (std::scanf("%*[\t\n\v\f\r ]") == EOF || std::scanf("%30s%n", word, &length) != 1 ||
        std::ferror(stdin) != 0)
        return std::ferror(stdin) != 0 ? "cannot read standard input"
                                       : "input ends before the word";
    if (std::strlen(word) != static_cast<std::size_t>(length))
        return "the word holds a NUL byte";
    return nullptr;
}

// Whether a is non-zero: 1 if it is, 0 if it is not.
int foo(int a)
{
    return a != 0 ? 1 : 0;
}
