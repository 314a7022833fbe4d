# The two everyday commands: `make test` builds and runs every test from
# nothing (installing what is missing first); `make demo` runs the app.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# ccache hits across checkouts in other folders (CI clones afresh each run).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

SANITIZED_LABELS ?= base|runtime|shell|sdk|prefs|profileclient|fleet|issues|notify|updates|app|fuzz|autostart|wakeup|viewstate

.PHONY: demo test bootstrap build test-dev test-asan test-tsan test-windows fuzz package clean

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

# The app against the local platform simulator's demo account.
demo: bootstrap
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS) --target fernhollow-demo fh_demo_release platform_sim
	@scripts/demo

test-dev: build
	@ctest --preset dev -j $(JOBS)

# Backend unit tests under the sanitizers (integration and browser tests stay
# in the dev run).
test-asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS) -L '$(SANITIZED_LABELS)'

test-tsan: bootstrap
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS) -L '$(SANITIZED_LABELS)'

# The backend for 64-bit Windows (mingw-w64), its tests under Wine; the
# libraries it links are built once into a cache outside the tree.
test-windows:
	@scripts/bootstrap --windows
	@scripts/windows-deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)
	@ctest --preset windows -j $(JOBS)

# The dev run goes last so the output ends with the summary of every test.
test: bootstrap
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-dev

# Every libFuzzer target for FUZZ_SECONDS each, one after the other (clang-16;
# not part of `make test`, which only replays the corpora).
FUZZ_SECONDS ?= 180
fuzz:
	@scripts/bootstrap --fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@scripts/fuzz $(FUZZ_SECONDS)

# The Debian package of an optimised build: build/package/package/*.deb. Its
# own build tree, as the package manager's copy never updates itself.
package: bootstrap
	@cmake --preset package >/dev/null
	@cmake --build --preset package -j $(JOBS) --target fernhollow fh_package_files
	@cd build/package && cpack -G DEB

clean:
	rm -rf build
