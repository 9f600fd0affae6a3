# The README's commands. `make check` and `make run` set up everything a fresh Debian 12 machine lacks.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# CI builds with warnings as errors.
ifneq ($(CI),)
CMAKE_FLAGS += -DQEN_WERROR=ON
endif
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PACKAGE_BUILD ?= build-package

.PHONY: generate-page-side check check-windows package-windows check-sanitize check-fresh run bench deps deps-run deps-package configure configure-run build build-run test package screenshots format format-check fuzz clean

# In CI the fuzzers and the sanitizer builds run first, so the test runner's summary is the run's
# closing line.
check: format-check build
ifneq ($(CI),)
	$(MAKE) fuzz
	$(MAKE) check-sanitize
endif
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit and integration suites that do not start the browser engine, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer.
# Warnings are not errors there: GCC's flow warnings (-Wnull-dereference, -Wmaybe-uninitialized) see
# through the instrumentation and report paths that cannot happen; the ordinary build holds the
# warnings to -Werror.
check-sanitize: deps
	scripts/check-sanitize $(ASAN_BUILD) address,undefined $(JOBS) $(filter-out -DQEN_WERROR=ON,$(CMAKE_FLAGS))
	scripts/check-sanitize $(TSAN_BUILD) thread $(JOBS) $(filter-out -DQEN_WERROR=ON,$(CMAKE_FLAGS))

# The Windows program cross-built with mingw-w64 (core, Win32 toolkit, qen.exe) and its tests under
# Wine; CI runs it before `check`.
WINDOWS_BUILD ?= build-windows
check-windows:
	@scripts/install-deps windows
	scripts/check-windows $(WINDOWS_BUILD) $(JOBS)

# The Windows installer, $(WINDOWS_BUILD)/qen-<version>-setup.exe (NSIS, per-user).
package-windows:
	@scripts/install-deps windows
	scripts/build-windows $(WINDOWS_BUILD) $(JOBS) package-windows

# Everything the tests, benchmarks and package need; deps-run only what building and the demo need.
deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps run

deps-package:
	@scripts/install-deps package

# The full configuration: program, tests and benchmarks (their packages come with `deps`).
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DQEN_TESTS=ON -DQEN_BENCH=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# `make run` needs only the program and the demo's build of it: it neither asks for the tests nor
# builds them, even in a folder that `make check` configured.
configure-run: deps-run
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build-run: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target qen qen-demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build-run
	tools/demo/run-demo $(BUILD)

# The README's run command on a fresh minimal Debian 12 root, bare and with the image's test
# libraries; see the script for what it needs and caches.
check-fresh:
	scripts/check-fresh

# The parts of js/ that follow from the command declarations, rewritten from them (the test
# unit.page_side_current fails while they differ).
generate-page-side: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target generate-page-side

# The README's pictures of the real program, under a private X server.
screenshots: deps build
	tools/screenshots/take $(BUILD) docs/screenshots

# The Debian package, in $(BUILD)/package, from a configuration of its own without the tests and
# benchmarks: it needs neither their tool chain nor their fixtures, and a folder that `make check`
# configured stays as it is.
package: deps-package
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DQEN_TESTS=OFF -DQEN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB -B $(abspath $(BUILD))/package

bench: deps build
	bench/run $(BUILD)

FORMAT_FILES = $(shell git ls-files '*.cpp' '*.hpp' '*.h' '*.c' 2>/dev/null)
format:
	clang-format -i $(FORMAT_FILES)

format-check: deps
	@clang-format --dry-run --Werror $(FORMAT_FILES)

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEN_FUZZ=ON -DQEN_TESTS=OFF -DQEN_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(PACKAGE_BUILD)
