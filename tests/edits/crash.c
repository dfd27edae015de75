/*
 * Prints a whole line, then text that no newline ends.
 */
#include <stdio.h>

int main(void)
{
    int *nowhere = NULL;

    printf("a whole line\n");
    printf("half a line");
    *nowhere = 1;
    return 0;
}
