// Adds 1 on each return from n down to 0, so down(500) gives 500.
int down(int n)
{
    if (n == 0)
        return 0;
    return 1 + down(n - 1);
}

int main()
{
    return down(500) == 500 ? 0 : 1;
}
