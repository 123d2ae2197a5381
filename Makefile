# The two set-up commands of the README:
#   make demo   builds the library, the test server and the example (build
#               preset demo: no tests, so a C++ compiler and CMake are all it
#               needs), starts the server on loopback, runs the example
#               session against it and stops the server
#   make test   installs what the tests need and is missing
#               (tools/install-deps), then configures, builds and runs the
#               whole test suite (debug and sanitizer builds, and the Windows
#               builds where available)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo deps format check-format test test-steps test-dev stress test-clang test-asan test-tsan fuzz release bench bench-build bench-micro bench-short clean windows test-windows package deb abi-update docs test-package-windows wheel test-wheel-windows

# What make test runs after installing what is missing, in this order.
TEST_STEPS = check-format test-dev test-clang test-asan test-tsan fuzz bench-short test-windows test-package-windows test-wheel-windows

all: build

build:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

demo:
	cmake --preset demo
	cmake --build --preset demo -j $(JOBS)
	tools/run-demo.sh build/demo

deps:
	tools/install-deps

# The suite once more with the per-handler call lock asked for through the
# environment (the tests of the process-wide mutex itself skip and say why;
# the packaging tests build nothing that depends on it).
HANDLER_LOCK_EXCLUDE ?= usr_build|install_|deb_packages|docs_no_warnings|wheel_venv
test-dev:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)
	DBWIRE_CALL_LOCK=handler ctest --preset dev -j $(JOBS) -E '$(HANDLER_LOCK_EXCLUDE)'

# The stress pass (tools/stress): the tests that use threads, time or
# sockets, STRESS_REPEAT times each (ctest --repeat until-fail), STRESS_JOBS
# at once, while as many busy processes as there are cores load the machine;
# in both call-lock modes and under Wine where available. The load is killed
# when it ends, however it ends.
STRESS_REPEAT ?= 20
STRESS_JOBS ?= 4
stress:
	STRESS_REPEAT=$(STRESS_REPEAT) JOBS=$(STRESS_JOBS) tools/stress

# .clang-format over the tracked C and C++ files: format applies it,
# check-format names each file it would change (both skip with a message
# where clang-format is missing).
format:
	tools/check-format --apply

check-format:
	tools/check-format

# The dev suite once more, built with clang (skipped with a message where
# clang++ is missing; tools/install-deps installs it).
test-clang:
	@if ! command -v clang++ >/dev/null 2>&1; then \
	  echo "test-clang: skipped: clang++ is not installed (tools/install-deps installs it)"; \
	else \
	  cmake --preset clang && \
	  cmake --build --preset clang -j $(JOBS) && \
	  ctest --preset clang -j $(JOBS); \
	fi

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# ThreadSanitizer over the tests that use threads: the call mutex, the frames,
# the shared library's copies, cancellation, load and isolation, and the
# per-handler call lock.
TSAN_TESTS ?= CallMutex|Frames|SharedLibrary|Reliability|CallLock|Timeouts|DemoStoreTest|testserver_selftest|HostileTest.(Flood|LibraryClient|MemoryBound)|PoolTest
test-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) -R '$(TSAN_TESTS)'

# Each fuzzer for FUZZ_SECONDS (clang only; skipped with a message without it).
FUZZ_SECONDS ?= 30
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) tools/run-fuzzers

test: deps
	$(MAKE) --no-print-directory test-steps

test-steps: $(TEST_STEPS)

# Windows: both DLLs cross-built with MinGW-w64 (presets mingw-i686 and
# mingw-x64); their test suites run under Wine in a throw-away prefix, and are
# reported as skipped, with the reason, where the cross compilers or Wine are
# missing (DBWIRE_WINDOWS_TESTS=require makes a skip fail instead).
windows:
	cmake --preset mingw-i686
	cmake --build --preset mingw-i686 -j $(JOBS)
	cmake --preset mingw-x64
	cmake --build --preset mingw-x64 -j $(JOBS)

test-windows:
	JOBS=$(JOBS) tools/wine-ctest

# One zip per architecture in build/packages: what the MinGW release build
# installs (DLL, .def, both import libraries, headers, CMake package,
# dbwire.pc, the Windows programs), a README and the licence.
package:
	JOBS=$(JOBS) packaging/package-windows.sh

# The zips as a user gets them: unpacked, a program built against each
# (find_package and pkg-config) and run under Wine against the zip's test
# server; skipped, with the reason, like test-windows.
test-package-windows:
	JOBS=$(JOBS) tests/install/windows-zip.sh

# Wheels of the Python package that bring the library, in build/packages:
# Linux x86_64 (manylinux, the level read from the library) from the release
# build, win32 and win_amd64 from the MinGW release builds where the cross
# compilers are installed (packaging/make-wheel.sh).
wheel:
	JOBS=$(JOBS) packaging/make-wheel.sh

# The Windows wheels' layout and the loader's choice in them (no Windows
# Python here: the DLL is not loaded); skipped, with the reason, where the
# cross compilers are missing. The Linux wheel's test is wheel_venv (CTest).
test-wheel-windows:
	JOBS=$(JOBS) tests/install/wheel-windows.sh

# Debian packages in build/packages: dpkg-buildpackage -us -uc -b (debhelper,
# debian/) in a copy of the tree in build/deb: libdbwire1, libdbwire-dev,
# dbwire-tools and their -dbgsym packages, with the .changes file; lintian
# --pedantic checks them where installed.
deb:
	JOBS=$(JOBS) packaging/make-deb.sh

# At a release, and only then: abi/libdbwire.so.1.abi, the released ABI
# that the test abi_compatible compares with, from the dev build, and a
# debian/changelog entry for a new version. An export added between
# releases touches neither (the Debian symbols file comes from the export
# table).
abi-update:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS) --target update-abi

# API reference in build/docs/html (Doxygen; fails on any warning) from the
# public headers and docs/behaviours.md.
docs:
	cmake --preset demo >/dev/null
	docs/run-doxygen.sh build/demo build/docs

release:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# The bench measures the library as it ships: a release build without the
# test seams, in build/bench (BENCH_ARGS=--check makes a missed goal fail).
BENCH_ARGS ?=
bench-build:
	cmake --preset release -B build/bench -DDBWIRE_TEST_HOOKS=OFF -DDBWIRE_BUILD_TESTS=OFF
	cmake --build build/bench -j $(JOBS) --target dbwire_bench dbwire_pybench_c

# Then the Python package against the same calls from C (bench/python).
PYBENCH = bench/python/run.sh build/bench
bench: bench-build
	build/bench/bench/dbwire_bench $(BENCH_ARGS)
	$(PYBENCH) $(BENCH_ARGS)

# Google Benchmark micro-benchmarks of the library's own work per call, over
# a socketpair: they drive a handler through the test seams (and count its
# allocations with them), so they link the tests' static library, built
# optimised in build/bench-micro; the shared library there has no seams as
# everywhere.
bench-micro:
	cmake --preset release -B build/bench-micro -DDBWIRE_TEST_HOOKS=ON -DDBWIRE_BUILD_TESTS=OFF
	cmake --build build/bench-micro -j $(JOBS) --target dbwire_micro_bench
	build/bench-micro/bench/dbwire_micro_bench

# Run once in CI so that the bench cannot rot: seconds, no goals enforced.
bench-short: bench-build
	build/bench/bench/dbwire_bench --short
	$(PYBENCH) --short

clean:
	rm -rf build
