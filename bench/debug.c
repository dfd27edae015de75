/* debug the simplest way, with scanf and printf and no checks: the benchmark's baseline. */
#include <stdio.h>

int main(void)
{
    int num;
    int j = 1;
    int i;

    printf("Enter the number: ");
    scanf("%d", &num);
    for (i = 1; i <= num; i++)
        j = j * i;
    printf("The factorial of %d is %d\n", num, j);
    return 0;
}
