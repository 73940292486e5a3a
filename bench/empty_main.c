/* A reference, not a peer: the least a static glibc program costs to start and exit. */
int main(void)
{
    return 0;
}
