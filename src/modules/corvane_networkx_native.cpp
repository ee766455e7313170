// The extension module `corvane_networkx._native`: its initialisation
// function, and nothing else. The module itself lives in the native core library.
#include "python/common/module_init.hpp"

PyMODINIT_FUNC PyInit__native(void) { return corvane_init_networkx_native(); }
