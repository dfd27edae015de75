// Stores an int through a null pointer, with no output beforehand.
int main()
{
    int *p = nullptr;

    *p = 1;
    return 0;
}
