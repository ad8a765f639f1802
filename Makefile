# Convenience targets over CMake + Ninja. `make run` opens the window.
BUILD ?= build
JOBS ?= 2

.PHONY: all build test run clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/build.ninja
	ninja -C $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

run: $(BUILD)/build.ninja
	ninja -C $(BUILD) -j$(JOBS) halvex
	$(BUILD)/halvex

clean:
	rm -rf $(BUILD)
