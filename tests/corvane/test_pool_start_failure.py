"""A pool whose start fails part-way, while memory is short, seen from Python.

A shim preloaded into a child interpreter fails one thread start as the system
does when a thread's stack cannot be mapped, and then, optionally, the N-th
malloc after it. The call must raise the pool-creation failure, the process
must go on, and the next call must say that the pool was already set up.
"""
import errno
import os
import shutil
import subprocess

import pytest
from conftest import SANITIZED

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t size);

static int starts_left = -1;  /* read from the environment on first use */
static long mallocs_left;     /* armed by the failed start */

int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                   void *(*start)(void *), void *arg) {
    int (*next)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) =
        dlsym(RTLD_NEXT, "pthread_create");
    if (starts_left < 0) {
        const char *value = getenv("SHIM_FAILING_START");
        starts_left = value ? atoi(value) : 0;
    }
    if (starts_left > 0 && --starts_left == 0) {
        const char *value = getenv("SHIM_FAILING_MALLOC_AFTER");
        __atomic_store_n(&mallocs_left, value ? atol(value) : 0, __ATOMIC_SEQ_CST);
        return EAGAIN;
    }
    return next(thread, attr, start, arg);
}

void *malloc(size_t size) {
    if (__atomic_load_n(&mallocs_left, __ATOMIC_SEQ_CST) > 0 &&
        __atomic_sub_fetch(&mallocs_left, 1, __ATOMIC_SEQ_CST) == 0) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
"""

CALLS = """
    import corvane

    def call():
        try:
            corvane.all_pairs_dijkstra_path_length([(1, 2, 1.0)])
            return "no failure"
        except BaseException as e:
            return f"{type(e).__name__} | {e.args[0] if e.args else ''}"

    first = call()
    print(first)
    print(call())
    print("went on")
"""

NOT_INITIALIZED = "The global thread pool has not been initialized."
START_FAILURE = (f"InternalFailure | {NOT_INITIALIZED}: cannot start a worker thread: "
                 f"error {errno.EAGAIN} ({os.strerror(errno.EAGAIN)})")
ALREADY_SET_UP = (f"InternalFailure | {NOT_INITIALIZED}: "
                  "the pool has already been set up and its creation failed")


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the preloaded shim")
    directory = tmp_path_factory.mktemp("shim")
    source = directory / "shim.c"
    source.write_text(SHIM)
    library = directory / "shim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(library), str(source), "-ldl"],
                   check=True, capture_output=True)
    return library


@pytest.mark.parametrize("malloc_after", [
    None,
    # The pool's own allocations after the failed start: the report's text (1)
    # and the exception (2). The sanitizer's malloc comes first in its runs,
    # so there the shim's never fails.
    *(pytest.param(n, marks=pytest.mark.skipif(SANITIZED, reason="malloc is the sanitizer's"))
      for n in (1, 2)),
    # The failure's message copied out on its way to the interpreter: with no
    # memory for it the call ends in MemoryError, never in an abort.
    pytest.param(3, marks=pytest.mark.skipif(SANITIZED, reason="malloc is the sanitizer's")),
])
def test_a_failed_start_raises_the_creation_failure(python, shim, malloc_after):
    # The sanitizer's runtime must stay first among the preloaded libraries.
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(shim)]))
    env = {"LD_PRELOAD": preload, "CORVANE_NUM_THREADS": "4", "SHIM_FAILING_START": "3"}
    if malloc_after is not None:
        env["SHIM_FAILING_MALLOC_AFTER"] = str(malloc_after)
    result = python(CALLS, env=env, timeout=60)
    assert result.returncode == 0, result.stderr[-3000:]
    first = "MemoryError | " if malloc_after == 3 else START_FAILURE
    assert result.stdout.splitlines() == [first, ALREADY_SET_UP, "went on"], result.stderr
    if malloc_after is None:
        # Reported from the pool's own code, once per failing call.
        assert result.stderr.count("/src/core/pool/") == 2, result.stderr
