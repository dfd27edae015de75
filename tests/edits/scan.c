#include <stdio.h>

int main(void)
{
    int first, second;
    double x;
    char word[8];
    int got;

    scanf("%d", &first);
    /* got counts the conversions stored, 3 at most; %7s leaves a byte of word for the NUL. */
    got = scanf("%d %lf %7s", &second, &x, word);
    printf("%d %d %g %s %d\n", first, second, x, word, got);
    return 0;
}
