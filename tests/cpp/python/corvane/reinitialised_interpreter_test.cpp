// An embedding program that finalises the interpreter and initialises it
// again, several times, importing the module in each round. Every round must
// get a module that works, with one-time objects of its own: the failure
// type, the interned names and the Sequence type of the previous round died
// with its interpreter.
//
// The module is found through PYTHONPATH. Exits non-zero on the first round
// that goes wrong.
#include <Python.h>

#include <cstdio>

namespace {

constexpr const char* kRound = R"(
import sys
import corvane

f = corvane.all_pairs_dijkstra_path_length
assert callable(f), f"the module has no function: {f!r}"
assert corvane.__all__ == ["all_pairs_dijkstra_path_length"], corvane.__all__
assert f([(1, 2, 0.5), (2, 3, 1.0)])[1] == {1: 0.0, 2: 0.5, 3: 1.5}

try:
    f(None)
except TypeError as e:
    assert str(e) == "argument 'edges': 'NoneType' object cannot be cast as 'Sequence'", e
else:
    raise AssertionError("None was accepted")

try:
    f([(7, 7, -1.0)])
except Exception:
    raise AssertionError("the internal failure was an Exception")
except BaseException as e:
    failure = type(e)
    assert failure.__name__ == "InternalFailure", failure
    assert failure.__mro__ == (failure, BaseException, object), failure.__mro__
    assert e.args == ("Contradictory paths found: negative weights?",), e.args
else:
    raise AssertionError("a negative self-loop was accepted")

del sys.modules["corvane"]
import corvane as again
assert again is corvane
)";

}  // namespace

int main() {
  for (int round = 1; round <= 3; ++round) {
    Py_Initialize();
    const int ran = PyRun_SimpleString(kRound);
    if (Py_FinalizeEx() != 0 || ran != 0) {
      std::fprintf(stderr, "round %d of initialisation failed\n", round);
      return 1;
    }
  }
  std::puts("3 rounds passed");
  return 0;
}
