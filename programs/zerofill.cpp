// zerofill: clears a local array of eight ints. It reads nothing and writes nothing.
int main([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
    int a[8];
    int i;

    for (i = 0; i < static_cast<int>(sizeof a / sizeof a[0]); i++)
        a[i] = 0;
    return 0;
}
