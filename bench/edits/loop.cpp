// Writes 0 to 999 round an eight-int array, which ends holding 992 to 999.
int main()
{
    int a[8];
    int i;

    for (i = 0; i < 1000; i++) a[i % 8] = i;
    return 0;
}
