/*
 * Sums the areas of two heap squares through base pointers, 4 + 9 = 13, then deletes them.
 */
#include <cstdio>

class Shape {
public:
    explicit Shape(int id) : id(id) {}
    // Virtual, so that delete through a Shape pointer runs ~Square first.
    virtual ~Shape() {}
    virtual int area() const = 0;
    int id;
};

class Square : public Shape {
public:
    Square(int id, int side) : Shape(id), side(side) {}
    ~Square() override { std::printf("bye %d\n", id); }
    int area() const override { return side * side; }
    int side;
};

int main()
{
    int arr[4] = {1, 2, 3, 4};
    // One past the last element, so end - 1 points at the 4.
    int *end = arr + 4;
    Shape *shapes[2] = {new Square(1, 2), new Square(2, 3)};
    int total = 0;

    for (Shape *shape : shapes)
        total += shape->area();
    for (Shape *shape : shapes)
        delete shape;
    std::printf("%d %d\n", total, *(end - 1));
    return 0;
}
