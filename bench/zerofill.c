/* zerofill the simplest way in C: the benchmark's baseline. */
int main(void)
{
    int a[8];
    int i;

    for (i = 0; i < 8; i++)
        a[i] = 0;
    return 0;
}
