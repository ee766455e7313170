# make demo  - all-pairs lengths of the Rome road network
# make test  - every test: C++ (plain, ThreadSanitizer, Address+UB sanitizers)
#              and Python (plain build and sanitized build)
# make bench - engine figures and the comparison with other libraries
# make fuzz  - the intake and search fuzzer against the sanitized module
#              (FUZZ_SECONDS=600 by default; FUZZ_SEED to replay a run)
#
# Each target sets itself up: it finds a Python 3.12+ (PYTHON overrides),
# makes a virtual environment under .venv-<version>, installs what it needs
# from PyPI and builds the module.

PYTHON_FOUND := $(shell scripts/find-python)
PY_TAG := $(shell $(PYTHON_FOUND) -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")' 2>/dev/null)
VENV := .venv-$(PY_TAG)
VPY := $(VENV)/bin/python
BUILD := build/py$(PY_TAG)
JOBS ?= 2

.PHONY: demo test bench venv install test-networkx test-cpp test-cpp-tsan test-cpp-asan test-python test-python-asan fuzz clean

$(VPY):
	$(PYTHON_FOUND) -m venv $(VENV)
	$(VPY) -m pip install --quiet --upgrade pip

$(VENV)/.deps: $(VPY) pyproject.toml bench/requirements.txt
	$(VPY) -m pip install --quiet "scikit-build-core>=0.10" "pytest>=8" "networkx>=3.4" numpy scipy -r bench/requirements.txt
	touch $@

venv: $(VENV)/.deps

install: venv
	$(VPY) -m pip install --quiet .

demo: install
	$(VPY) examples/demo.py $(ARGS)

# A plain CMake build of the module and the C++ tests for this interpreter.
$(BUILD)/.built: venv FORCE
	cmake -S . -B $(BUILD) -DPython_EXECUTABLE=$(abspath $(VPY)) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	touch $@

test-cpp: $(BUILD)/.built
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-cpp-tsan: venv
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=thread \
	  -DCORVANE_BUILD_MODULE=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
	cmake --build build/tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

test-cpp-asan: venv
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=address,undefined \
	  -DPython_EXECUTABLE=$(abspath $(VPY)) -DCORVANE_BUILD_BENCH=OFF >/dev/null
	cmake --build build/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j $(JOBS)

test-python: install
	$(VPY) -m pytest -q tests

# The networkx backend alone: differential tests and networkx's own suite in
# backend testing mode (also part of test-python).
test-networkx: install
	$(VPY) -m pytest -q tests/test_networkx_backend.py

# The pytest suite against the sanitized module, with the sanitizer runtime
# preloaded into the interpreter (and the C++ runtime with it, so that the
# sanitizer finds the exception machinery it wraps). The interpreter leaves some of its own memory
# at exit, so sanitizer reports go to log files and exit codes are left alone;
# scripts/check-sanitized.py then fails the run on any error report, on any
# leak allocated by the module's own code, and on a missing or failing pytest
# report (a run cut short by a sanitizer writes none).
test-python-asan: test-cpp-asan
	rm -rf build/asan/logs && mkdir -p build/asan/logs
	PYTHONPATH=$(abspath build/asan) PYTHONMALLOC=malloc CORVANE_SANITIZED=1 \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=0:log_path=$(abspath build/asan/logs/report) \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(VPY) -m pytest -q -p no:cacheprovider --junitxml=build/asan/logs/pytest.xml tests
	$(VPY) scripts/check-sanitized.py build/asan/logs

test: test-cpp test-python test-cpp-tsan test-python-asan

# The structure-aware fuzzer (tests/fuzz/) against the sanitized module, in the
# environment of test-python-asan. Sanitizer errors end the run with a failing
# status (their reports go to build/asan/fuzz-logs); leaks are left to the
# sanitized pytest run, which replays the kept corpus. New and failing cases
# are written to build/fuzz/found.
FUZZ_SECONDS ?= 600
fuzz: test-cpp-asan
	rm -rf build/asan/fuzz-logs && mkdir -p build/asan/fuzz-logs
	PYTHONPATH=$(abspath build/asan) PYTHONMALLOC=malloc CORVANE_SANITIZED=1 \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:log_path=$(abspath build/asan/fuzz-logs/report) \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(abspath build/asan/fuzz-logs/report) \
	  $(VPY) tests/fuzz/fuzz_intake.py --seconds $(FUZZ_SECONDS) --found build/fuzz/found \
	  $(if $(FUZZ_SEED),--seed $(FUZZ_SEED)) \
	  || { cat build/asan/fuzz-logs/report* 2>/dev/null; exit 1; }

bench: install $(BUILD)/.built
	$(BUILD)/engine_bench
	$(VPY) bench/compare.py $(ARGS)
	$(VPY) bench/networkx_backend.py

clean:
	rm -rf build .venv-*

FORCE:
