/*
 * Each call prints n before it recurses, so the output starts 3, 2, 1.
 */
#include <stdio.h>

int count_down(int n)
{
    printf("%d\n", n);
    return count_down(n - 1) + 1;
}

int main(void)
{
    return count_down(3);
}
