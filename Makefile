# Entry points: `make run` and `make test` work on a fresh Debian 12 machine.
SHELL := /bin/bash
CMAKE_FLAGS := -G Ninja -Wno-dev

.PHONY: all deps build run test golden lint bench fuzz install clean format

all: build

deps:
	@./scripts/install-deps

# Optimised programs in build/bin.
build: deps
	@cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVELL_TESTS=OFF >/dev/null
	@cmake --build build

run: build
	@if [ -x build/bin/server ]; then exec build/bin/server; else echo "server is not built yet"; fi

# The optimised programs and the templates under $(DESTDIR)$(PREFIX): bin/ and
# share/vell/templates. Installed programs find those templates from any folder.
PREFIX ?= /usr/local
install: deps
	@cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVELL_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build build
	@DESTDIR=$(DESTDIR) cmake --install build

# Every test, under AddressSanitizer and UndefinedBehaviorSanitizer, as many
# test processes at once as there are cores (most of their time is spent
# waiting for browsers).
test: deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVELL_SANITIZE=ON >/dev/null
	@cmake --build build-asan
	@cd build-asan && ctest --output-on-failure --timeout 600 --parallel $$(nproc)

# After a deliberate change of the look: stores the first pages of examples/
# as drawn now (tests/e2e/golden/, which make test compares with, and the
# README's gallery in docs/gallery/). Look at every picture that changed.
golden: deps
	@cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVELL_SANITIZE=ON >/dev/null
	@cmake --build build-asan --target server test_e2e
	@VELL_GOLDEN_UPDATE=1 build-asan/bin/test_e2e --gtest_filter='Golden/Examples.*'
	@git status --short tests/e2e/golden docs/gallery 2>/dev/null || true

# Static checks: the API reference, the container and Kubernetes recipes, and
# the naming convention of the C++ sources (clang-tidy, CONTRIBUTING.md). The
# npm tools are pinned in tools/lint/package-lock.json.
lint: deps
	@scripts/lint

# Benchmarks, optimised.
bench: deps
	@cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVELL_TESTS=OFF -DVELL_BENCH=ON >/dev/null
	@cmake --build build-bench
	@if [ -x bench/run ]; then bench/run build-bench; else echo "no benchmarks yet"; fi

# The fuzz targets (fuzz/), built with clang-16, libFuzzer, ASan and UBSan in
# build-fuzz, each run for FUZZ_SECONDS (default 60) at the lowest priority.
# FUZZ_TARGETS names some of them; inputs that break one land in
# build-fuzz/artifacts. `make test` replays fuzz/corpus without clang.
fuzz: deps
	@./scripts/install-deps fuzz
	@scripts/fuzz $(FUZZ_TARGETS)

clean:
	rm -rf build build-asan build-bench build-fuzz build-tidy tools/lint/node_modules

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')
