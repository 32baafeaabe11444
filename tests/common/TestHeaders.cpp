// Only made for the precompiled header the test programs share.
int main()
{
    return 0;
}
