/*
 * Adds one element to three of four containers and returns the total size, 4 + 3 + 3 + 1 = 11.
 */
#include <list>
#include <set>
#include <deque>
#include <vector>

int main()
{
    std::list<int> l = {1, 2, 3};
    std::set<int> s = {5, 4};
    std::deque<int> d = {7, 8};
    std::vector<int> v = {9};

    l.push_back(4);
    s.insert(6);
    d.push_front(6);
    return static_cast<int>(l.size() + s.size() + d.size() + v.size());
}
