"""The objects made once per process, while the code that makes them re-enters
the module or another thread forks. Each case runs in a child process: the
faults it guards against are hangs."""

REFUSAL = "argument 'edges': 'NoneType' object cannot be cast as 'Sequence'"

# The import of collections.abc for the Sequence type goes through
# builtins.__import__, so a hook there runs while that cell is being filled.
REENTRY = """
    import builtins, corvane
    f = corvane.all_pairs_dijkstra_path_length
    real_import = builtins.__import__
    inner = []

    def hook(name, *args, **kwargs):
        if name == "collections.abc" and not inner:
            inner.append("no refusal")
            try:
                f(None)  # needs the Sequence type that is being made
            except TypeError as e:
                inner[0] = str(e)
            assert f([(1, 2, 0.5)]) == {1: {1: 0.0, 2: 0.5}, 2: {2: 0.0, 1: 0.5}}
        return real_import(name, *args, **kwargs)

    builtins.__import__ = hook
    try:
        f(None)
    except TypeError as e:
        print("outer:", e)
    print("inner:", inner[0])
    builtins.__import__ = real_import
    print("later:", f(b""), f([(3, 3, 1.0)]))
"""


def test_reentry_while_the_sequence_type_is_made(python):
    result = python(REENTRY, timeout=60)
    assert result.stdout.splitlines() == [
        f"outer: {REFUSAL}", f"inner: {REFUSAL}", "later: {} {3: {3: 0.0}}",
    ], result.stderr


# A thread is held inside the import hook, so the cell stays claimed by it
# while the main thread forks. The child has no such thread.
FORK_WHILE_FILLING = """
    import builtins, os, signal, threading, corvane
    f = corvane.all_pairs_dijkstra_path_length
    real_import = builtins.__import__
    filling, release = threading.Event(), threading.Event()

    def hook(name, *args, **kwargs):
        if name == "collections.abc" and threading.current_thread().name == "filler":
            filling.set()
            release.wait()
        return real_import(name, *args, **kwargs)

    builtins.__import__ = hook

    def fill():
        try:
            f(None)
        except TypeError as e:
            print("filler:", e, flush=True)

    thread = threading.Thread(target=fill, name="filler")
    thread.start()
    filling.wait()
    pid = os.fork()
    if pid == 0:
        signal.alarm(30)  # a hang ends the child instead of the test run
        try:
            f(None)
        except TypeError as e:
            print("child:", e, flush=True)
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    print("child exit:", os.waitstatus_to_exitcode(status), flush=True)
    release.set()
    thread.join()
"""


def test_fork_while_another_thread_makes_the_sequence_type(python):
    result = python(FORK_WHILE_FILLING, timeout=90)
    assert result.stdout.splitlines() == [
        f"child: {REFUSAL}", "child exit: 0", f"filler: {REFUSAL}",
    ], result.stderr


# Threads that find the cell being filled wait for the filler, with the
# interpreter lock released: the filler, blocked in Python code until they
# have all arrived, could not go on otherwise.
WAITERS = """
    import builtins, sys, threading, time, corvane
    f = corvane.all_pairs_dijkstra_path_length
    real_import = builtins.__import__
    imports, arrived = [], threading.Event()

    def hook(name, *args, **kwargs):
        if name == "collections.abc":
            imports.append(threading.current_thread().name)
            arrived.wait()
            time.sleep(0.2)  # the waiters are inside the module by now
        return real_import(name, *args, **kwargs)

    builtins.__import__ = hook
    results = []

    def call():
        try:
            f(None)
        except TypeError as e:
            results.append(str(e))

    threads = [threading.Thread(target=call, name=f"t{i}") for i in range(4)]
    for t in threads:
        t.start()
    while not imports:
        time.sleep(0.01)
    arrived.set()
    for t in threads:
        t.join()
    print(len(imports), len(results), set(results))
"""


def test_threads_wait_for_the_one_that_makes_the_type(python):
    result = python(WAITERS, timeout=60)
    assert result.stdout.strip() == f"1 4 {{{REFUSAL!r}}}", result.stderr
