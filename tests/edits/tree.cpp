/*
 * Builds an unbalanced binary search tree from 5, 3, 8, prints it and frees it.
 */
#include <cstdio>

struct Tree {
    int key;
    Tree *left;
    Tree *right;
};

// Returns the subtree's root so that the caller can link a new node; equal keys go right.
Tree *insert(Tree *root, int key)
{
    if (root == nullptr)
        return new Tree{key, nullptr, nullptr};
    if (key < root->key)
        root->left = insert(root->left, key);
    else
        root->right = insert(root->right, key);
    return root;
}

void destroy(Tree *root)
{
    if (root == nullptr)
        return;
    // Children go first, as root's links cannot be read once it is deleted.
    destroy(root->left);
    destroy(root->right);
    delete root;
}

int main()
{
    Tree *root = nullptr;
    int keys[] = {5, 3, 8};

    for (int key : keys)
        root = insert(root, key);
    std::printf("%d %d %d\n", root->key, root->left->key, root->right->key);
    destroy(root);
    return 0;
}
