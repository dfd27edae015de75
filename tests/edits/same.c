/* Stores that write what memory holds already, each set though no byte of it changes: b's cells
 * hold what fill's a left there. */
int same(int value)
{
    return value;
}

void fill(void)
{
    int a[6];
    int i;
    for (i = 0; i < 6; i++)
        a[i] = 7 + i;
    (void) a;
}

void copy(double five)
{
    int b[6];
    int i;
    for (i = 0; i < 2; i++)
        b[i] = b[i];
    for (i = 0; i < 3; i++) b[2 + i % 1] = b[2 + i % 1];
    b[3] = same(b[3]);
    i = 4;
    b[i] = same(b[i]);
    b[(int) five] = b[(int) five];
    (void) b;
}

int main(void)
{
    fill();
    copy(5.0);
    return 0;
}
