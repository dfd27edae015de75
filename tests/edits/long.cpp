// An array, a heap block and strings longer than a step shows of them: LENGTH elements, TEXT a
// literal of LENGTH characters, which the test defines.
#include <cstdlib>
#include <string>
int main()
{
    int many[LENGTH];
    int *block = static_cast<int *>(std::malloc(LENGTH * sizeof(int)));
    std::string line(LENGTH, 'x');
    const char *text = TEXT;

    for (int i = 0; i < LENGTH; i++)
        many[i] = block[i] = i;
    return text[0] == line[0] ? 1 : 0;
}
