/* parrot the simplest way, with scanf and printf and no checks: the benchmark's baseline. */
#include <stdio.h>
#include <stdlib.h>

int foo(int a);

int main(void)
{
    int x;
    char *st = malloc(31);

    scanf("%d", &x);
    scanf("%30s", st);
    printf("Integer x ist %d\n", x);
    printf("Eingegebener String ist %s\n", st);
    free(st);
    printf("Returnvalue of foo is %d\n", foo(0));
    return 0;
}

int foo(int a)
{
    return a != 0;
}
