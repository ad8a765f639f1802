# Two commands for a fresh Debian/Ubuntu machine:
#   make run    installs what is missing, builds and starts Halvex
#   make test   installs what is missing, builds and runs every test
# SANITIZE=1 builds with AddressSanitizer and UBSan (in its own build folder).
# COMPILER=clang builds with Clang instead of g++ (in its own build folder):
# outputs are defined to the last bit, so both compilers must pass the same tests.

SANITIZE ?= 0
COMPILER ?= gcc
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

ifeq ($(SANITIZE),1)
BUILD_SUFFIX = -asan
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=ON -DHALVEX_BUILD_BENCH=OFF
else
BUILD_SUFFIX =
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Release
endif

ifeq ($(COMPILER),clang)
BUILD_DIR ?= build-clang$(BUILD_SUFFIX)
CMAKE_FLAGS += -DCMAKE_CXX_COMPILER=clang++-16 -DHALVEX_BUILD_BENCH=OFF
else
BUILD_DIR ?= build$(BUILD_SUFFIX)
endif

.PHONY: deps configure build run test test-all install bench fuzz fuzz-smoke clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/halvex

# The binary, desktop entry, icon, manual page and shell completions, under
# PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest -j $(JOBS) --output-on-failure

# Every build CI checks: g++ with the sanitizers, Clang in Release, and a
# short run of every fuzz target.
test-all:
	@$(MAKE) --no-print-directory test SANITIZE=1
	@$(MAKE) --no-print-directory test COMPILER=clang
	@$(MAKE) --no-print-directory fuzz-smoke

bench: build
	@$(BUILD_DIR)/halvex_bench

# libFuzzer targets (Clang, ASan + UBSan) in build-fuzz/; run them with
# fuzz/run.sh SECONDS [TARGET...]. fuzz-smoke runs each for a few seconds.
FUZZ_SECONDS ?= 5
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DHALVEX_SANITIZE=ON -DHALVEX_BUILD_FUZZ=ON -DHALVEX_BUILD_GUI=OFF -DHALVEX_BUILD_TESTS=OFF \
	  -DHALVEX_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz-smoke: fuzz
	@fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-clang build-clang-asan build-fuzz
