# The two everyday commands: `make test` builds and runs every test from
# nothing (installing what is missing first); `make demo` runs the app.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
# ccache hits across checkouts in other folders (CI clones afresh each run).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

# Most tests spend most of their time waiting (on processes, timers and
# sockets), so three per core keep the cores busy. The tests that drive a
# browser engine (WebKit, Chromium, jsdom) count as two each (ctest's
# PROCESSORS), so no more than about one and a half of those run per core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))

SANITIZED_LABELS ?= base|runtime|shell|sdk|prefs|profileclient|fleet|issues|notify|updates|app|fuzz|autostart|wakeup|viewstate

.PHONY: demo test bootstrap build test-dev test-asan test-tsan test-windows fuzz package clean \
	configure-dev configure-asan configure-tsan configure-package configure-windows \
	run-dev run-asan run-tsan run-windows

bootstrap:
	@scripts/bootstrap

# A build folder is configured when it is new or the presets changed; every
# other change to the CMake files reconfigures from within the build.
configure-dev configure-asan configure-tsan configure-package configure-windows: configure-%:
	@if [[ ! -f build/$*/build.ninja || CMakePresets.json -nt build/$*/CMakeCache.txt ]]; then \
	  cmake --preset $* >/dev/null; fi

build: bootstrap configure-dev
	@cmake --build --preset dev -j $(JOBS)

# The app against the local platform simulator's demo account.
demo: bootstrap configure-dev
	@cmake --build --preset dev -j $(JOBS) --target fernhollow-demo fh_demo_release platform_sim
	@scripts/demo

# Backend unit tests under the sanitizers (integration and browser tests stay
# in the dev run).
run-asan run-tsan: run-%: configure-%
	@cmake --build --preset $* -j $(JOBS)
	@ctest --preset $* -j $(TEST_JOBS) -L '$(SANITIZED_LABELS)'

run-dev: configure-dev
	@cmake --build --preset dev -j $(JOBS)
	@ctest --preset dev -j $(TEST_JOBS)

test-dev test-asan test-tsan: test-%: bootstrap
	@$(MAKE) --no-print-directory run-$*

# The backend for 64-bit Windows (mingw-w64), its tests under Wine; the
# libraries it links are built once into a cache outside the tree.
run-windows: configure-windows
	@cmake --build --preset windows -j $(JOBS)
	@ctest --preset windows -j $(TEST_JOBS)

test-windows:
	@scripts/bootstrap --windows
	@scripts/windows-deps
	@$(MAKE) --no-print-directory run-windows

# Every build and its tests: the backend under the sanitizers, the Windows
# build under Wine, then the dev build. The dev run goes last so the output
# ends with the summary of every test.
test:
	@scripts/bootstrap --windows
	@scripts/windows-deps
	@$(MAKE) --no-print-directory run-asan
	@$(MAKE) --no-print-directory run-tsan
	@$(MAKE) --no-print-directory run-windows
	@$(MAKE) --no-print-directory run-dev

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
package: bootstrap configure-package
	@cmake --build --preset package -j $(JOBS) --target fernhollow fh_package_files
	@cd build/package && cpack -G DEB

clean:
	rm -rf build
