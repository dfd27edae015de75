// Spins on a counter in a loop whose condition is constantly true.
int main()
{
    int i = 0;

    while (1) i++;
    return 0;
}
