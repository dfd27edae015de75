// debug: prompts for a whole number and writes its factorial.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *read_int(int *number);

int main()
{
    int num;
    int j;
    int i;
    const char *error;

    j = 1;
    std::printf("Enter the number: ");
    // Flushed before the read waits, so that the prompt shows wherever standard output goes, a
    // pipe or a file too; a prompt that cannot be written ends the program there.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "debug: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    error = read_int(&num);
    if (error == nullptr && num > 12) // 13! is above INT_MAX
        error = "the factorial is too large for a 32-bit int";
    if (error != nullptr) {
        std::fprintf(stderr, "debug: %s\n", error);
        return 1;
    }

    for (i = 1; i <= num; i++)
        j = j * i;
    std::printf("The factorial of %d is %d\n", num, j);

    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "debug: standard output: %s\n", std::strerror(errno));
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
