/*
 * Jumps from the innermost of three nested calls straight back into main.
 */
#include <setjmp.h>
#include <stdio.h>

static jmp_buf back;

void deeper(int n)
{
    if (n == 0)
        longjmp(back, 1);
    deeper(n - 1);
}

int main(void)
{
    long double big = 1.5L;
    double small = 2.5;

    big = big * 2;
    /* Gives 0 at first and 1 after the longjmp, so the else branch runs. */
    if (setjmp(back) == 0) {
        deeper(2);
        printf("never\n");
    } else {
        printf("jumped back\n");
    }
    printf("%Lg %g\n", big, small);
    return 0;
}
