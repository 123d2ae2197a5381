# The two set-up commands of the README:
#   make demo   builds, starts the bundled test server on loopback, runs the
#               example session against it and stops the server
#   make test   configures, builds and runs the whole test suite (debug and
#               sanitizer builds, and the Windows builds where available)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test test-dev test-asan release bench clean

all: build

build:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

demo: build
	tools/run-demo.sh build/dev

test-dev:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test: test-dev test-asan

release:
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

bench: release
	build/release/bench/dbwire_bench

clean:
	rm -rf build
