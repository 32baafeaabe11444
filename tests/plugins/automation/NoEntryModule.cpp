// A module that loads but has no action's entry point.
extern "C" int zvAutomationSomethingElse()
{
    return 1;
}
