// A shared object without the code-image entry point.
extern "C" int corvane_not_an_entry() { return 7; }
