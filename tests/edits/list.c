/*
 * Builds a linked list at its head, so 10, 20, 30 print in reverse, then frees it.
 */
#include <stdio.h>
#include <stdlib.h>

struct node {
    int value;
    struct node *next;
};

int main(void)
{
    struct node *head = NULL;

    for (int i = 1; i <= 3; i++) {
        struct node *n = malloc(sizeof *n);
        n->value = i * 10;
        n->next = head;
        head = n;
    }
    for (struct node *p = head; p != NULL; p = p->next)
        printf("%d\n", p->value);
    while (head != NULL) {
        /* Read before the free, after which the node's link is gone. */
        struct node *next = head->next;
        free(head);
        head = next;
    }
    return 0;
}
