# Thin wrapper over CMake. Every target installs what it needs first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_G := -G Ninja

PREFIX  ?= /usr/local

.PHONY: all setup test tsan demo bench fuzz install clean

all: test

setup:
	@scripts/setup

# Debug build under AddressSanitizer and UndefinedBehaviorSanitizer, then every test.
test: setup
	cmake -S . -B $(BUILD)/debug $(CMAKE_G) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
	cmake --build $(BUILD)/debug -j $(JOBS)
	cd $(BUILD)/debug && ctest --output-on-failure -j $(JOBS)

# The same tests built under ThreadSanitizer; a data race fails its test.
tsan: setup
	cmake -S . -B $(BUILD)/tsan $(CMAKE_G) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && ctest --output-on-failure -j $(JOBS)

# Starts the display owner on the platform stand-in, draws a small scene and
# writes the screen to build/osd.png; then upgradeview's upgrade screen
# half-way to build/upgradeview.png.
demo: setup
	cmake -S . -B $(BUILD)/demo $(CMAKE_G) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
	cmake --build $(BUILD)/demo -j $(JOBS) --target osd_demo upgradeview_demo ticker_frames
	scripts/isolate $(BUILD)/demo/examples/osd_demo $(abspath $(BUILD))/osd.png
	scripts/isolate $(BUILD)/demo/examples/upgradeview_demo $(abspath $(BUILD))/upgradeview.png
	scripts/isolate $(BUILD)/demo/examples/ticker_frames $(abspath $(BUILD))/ticker_frames

# Release build of the benchmarks; each prints its ratio against its reference.
bench: setup
	cmake -S . -B $(BUILD)/release $(CMAKE_G) -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)/release -j $(JOBS)
	@set -e; for b in $$(find $(BUILD)/release/bench -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; scripts/isolate $$b; done

# libFuzzer targets built with clang, each run FUZZ_SECONDS (default 180);
# prints executions and coverage per target.
fuzz: setup
	scripts/fuzz

# Plain (Release) build of the libraries and programs, installed under
# PREFIX: lib/ (with pkgconfig/ and cmake/qvgfx/), include/qvgfx/, bin/.
install: setup
	cmake -S . -B $(BUILD)/install $(CMAKE_G) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQV_EXAMPLES=OFF
	cmake --build $(BUILD)/install -j $(JOBS)
	cmake --install $(BUILD)/install --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
