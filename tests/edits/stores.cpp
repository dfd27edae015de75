// Stores to locals by name, pointer, struct copy and lambda.
struct point {
    int x;
    double y;
    char c;
};

int main()
{
    int count, total = 0;
    int n = 4, result;
    char s[10]; s[0] = 'q'; s[1] = 'z';
    point p = {1, 2.0, 'a'}, q;
    int *ptr = &n;
    int arr[3] = {5, 6, 7};
    int times = 2;
    // Captures total by reference, so calls change it; scaled holds its own copy of times.
    auto add = [&total](int k) { total += k; };
    auto scaled = [times](int k) { return k * times; };

    if (n < 0) result = -1;
    *ptr = 5;
    q = p;
    // n is 5 by now, set through ptr, so this writes s[5].
    s[n] = 'x';
    add(3);
    for (int v : arr)
        total += scaled(v);
    return count + result + q.x;
}
