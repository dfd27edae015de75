/*
 * Fills 30 student records and two int arrays, whose last elements match, so main returns 0.
 */
#include <cstdio>

struct student {
    char name[32];
    int scores[8];
};

int main()
{
    student group[30];
    int first[200];
    int second[200];

    for (int i = 0; i < 30; i++) {
        std::snprintf(group[i].name, sizeof group[i].name, "student %d", i);
        // Scores run from i to i + 7: student 29 gets 29 to 36.
        for (int j = 0; j < 8; j++)
            group[i].scores[j] = i + j;
    }
    for (int i = 0; i < 200; i++)
        first[i] = second[i] = i;
    return first[199] - second[199];
}
