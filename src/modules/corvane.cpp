// The extension module `corvane`: its initialisation function, and nothing
// else. The module itself lives in the native core library beside it.
#include "python/common/module_init.hpp"

PyMODINIT_FUNC PyInit_corvane(void) { return corvane_init_corvane(); }
