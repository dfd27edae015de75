/*
 * Uses owning pointers, a map and an optional, and prints 7 2 5.
 */
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct Point {
    int x;
    int y;
};

int main()
{
    std::unique_ptr<Point> p = std::make_unique<Point>();
    p->x = 3;
    std::shared_ptr<int> count = std::make_shared<int>(7);
    std::map<std::string, int> ages;
    ages["bob"] = 12;
    ages["ann"] = 10;
    std::optional<int> maybe;
    maybe = 5;
    // Destroys the Point here; the shared int lives until count leaves scope.
    p.reset();
    std::printf("%d %zu %d\n", *count, ages.size(), *maybe);
    return 0;
}
