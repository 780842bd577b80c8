// Preloaded into engine runs that check for leaks. libGL opens the GL
// driver as a module and closes it again at shutdown, before the leak
// checker runs: a closed module's globals no longer count as holding its
// allocations, and its code has no name left in a stack, so what the driver
// keeps until exit would be reported as leaks of unknown origin. With
// closing turned into nothing, every module stays mapped until exit.
extern "C" int dlclose(void *)
{
    return 0;
}
