/*
 * Gives locals of several kinds their values, changes some of them, and exits with status 3.
 */
#include <string>
#include <vector>
struct point { int px; int py; };
int main()
{
    point pt;
    int grid[2][3];
    int arr[3] = {1, 2, 3};
    // The store through q below leaves arr as {1, 7, 3}.
    int *q = &arr[1];
    std::string word = "hello";
    std::vector<int> v = {4, 5};
    pt.px = 3;
    grid[1][2] = 5;
    v.push_back(6);
    word += " there";
    *q = 7;
    return 3;
}
