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

.PHONY: deps configure build run test test-all install bench fuzz fuzz-smoke tsan soak monkey clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/halvex

# The binary, desktop entry, icon, manual page and shell completions, the C
# library, the Python module and the GIMP plug-in, under PREFIX (default
# /usr/local; the plug-in is registered for GIMP with gimptool-2.0).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Debian packages in the build folder: halvex_VERSION_ARCH.deb, and halvex-gimp_VERSION_ARCH.deb (the GIMP
# plug-in) when libgimp2.0-dev is installed: sudo apt install ./build/halvex_*.deb ./build/halvex-gimp_*.deb
deb: build
	@cd $(BUILD_DIR) && cpack -G DEB

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest -j $(JOBS) --output-on-failure

# Every build CI checks: g++ with the sanitizers, Clang in Release, a short
# run of every fuzz target and a minute of the monkey.
test-all:
	@$(MAKE) --no-print-directory test SANITIZE=1
	@$(MAKE) --no-print-directory test COMPILER=clang
	@$(MAKE) --no-print-directory fuzz-smoke
	@$(MAKE) --no-print-directory monkey MINUTES=1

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

# ThreadSanitizer on the threaded parts: the row pool, the processing worker
# (with its soak), the memory budget, video decoding and rendering, and the
# window's canvas. Qt itself is not instrumented; tsan.supp names its internals.
TSAN_FILTER ?= Parallel*:LargeBlocks*:Worker*:WorkerSoak*:MemoryBudget*:Video*
TSAN_GUI_CLASSES ?= CanvasTest
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_TSAN=ON \
	  -DHALVEX_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target halvex_tests halvex_gui_tests
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  HALVEX_GPU=off HALVEX_SOAK_REQUESTS=600 QT_QPA_PLATFORM=offscreen ./halvex_tests --gtest_filter='$(TSAN_FILTER)'
	@# The canvas and its processing worker only: the other window classes
	@# take many minutes under the sanitizer, and their timed waits (sized
	@# for full speed) run out; video's threads are covered by the Video*
	@# unit tests above. This run fails on a race report (exit 66) or a crash.
	@cd build-tsan && status=0; TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/tsan.supp" \
	  HALVEX_GPU=off QT_QPA_PLATFORM=offscreen HALVEX_CONFIG_DIR=$$(mktemp -d) HALVEX_STATE_DIR=$$(mktemp -d) \
	  HALVEX_GUI_TEST_CLASSES=$(TSAN_GUI_CLASSES) ./halvex_gui_tests -silent || status=$$?; \
	  if [ $$status -eq 66 ] || [ $$status -gt 128 ]; then echo "make tsan: window tests: race or crash ($$status)"; exit 1; fi; \
	  echo "make tsan: window tests ran without a race report"

# The worker soak at length, under AddressSanitizer and UBSan with leak checks.
SOAK_REQUESTS ?= 20000
soak:
	@$(MAKE) --no-print-directory build SANITIZE=1
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 HALVEX_GPU=off HALVEX_SOAK_REQUESTS=$(SOAK_REQUESTS) \
	  ./halvex_tests --gtest_filter='WorkerSoak*'

# The long random test of the window: the real window on a virtual X display,
# driven by random clicks, keys, wheel turns, drags, drops, dialogs, theme
# switches and studio edits for MINUTES minutes under AddressSanitizer and
# UBSan (build-asan). SEED repeats a run; without it one is chosen and shown.
MINUTES ?= 1
SEED ?=
monkey: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVEX_SANITIZE=ON -DHALVEX_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS) --target halvex_monkey
	@tests/monkey/run.sh build-asan/halvex_monkey $(MINUTES) $(SEED)

clean:
	rm -rf build build-asan build-clang build-clang-asan build-fuzz build-tsan
