// A library that the unloadable test plug-in needs and the dynamic linker cannot find.
int tdcTestVfsDependency()
{
    return 1;
}
