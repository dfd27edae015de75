/*
 * Prints a line, then calls fill, which has a local array.
 */
#include <stdio.h>
#include <string.h>

void fill(void)
{
    char name[8];

    memset(name, 'A', 64);
    printf("filled\n");
}

int main(void)
{
    printf("start\n");
    fill();
    printf("back\n");
    return 0;
}
