// A recursion DEPTH calls deep, which the test defines: past the frames that a step holds.
int deeper(int n)
{
    if (n == 1)
        return 1;
    return 1 + deeper(n - 1);
}

int main()
{
    return deeper(DEPTH) == DEPTH ? 0 : 1;
}
