# Folionest: `make run` builds and starts the app, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps ui build build-asan test test-asan bench run clean

all: build

deps:
	@bash tools/install-deps.sh

# The page app: npm ci when the lockfile is newer than node_modules, then a build
# into ui/build (embedded by CMake) when a source changed since the last one.
UI_SOURCES := $(shell find ui/src ui/static -type f 2>/dev/null) ui/package.json ui/package-lock.json \
  ui/svelte.config.js ui/vite.config.ts ui/tsconfig.json ui/.env

ui: deps ui/build/index.html

ui/node_modules: ui/package-lock.json
	cd ui && npm ci --no-audit --no-fund
	@touch ui/node_modules

ui/build/index.html: ui/node_modules $(UI_SOURCES)
	cd ui && npm run build
	@touch ui/build/index.html

# The benchmarks are built (not run) here, so they never stop compiling unseen.
build: deps ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIONEST_BENCH=ON -DFOLIONEST_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The sanitizer build holds only what its tests run: no window shell (its
# tests are no-sanitizer), no benchmarks.
build-asan: deps ui
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DFOLIONEST_SANITIZE=ON -DFOLIONEST_SHELL=OFF \
	  -DFOLIONEST_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target folionest_tests

test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-sanitizer

# The back end's benchmarks, then the page's (*.bench.ts, which the unit suite does not run).
bench: deps ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DFOLIONEST_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target folionest-bench
	./$(BUILD)/folionest-bench
	cd ui && npm run bench

run: build
	@if [ -x $(BUILD)/folionest ]; then PATH="$$PATH:$(CURDIR)/tools/typst" ./$(BUILD)/folionest; else echo "The Folionest window is not built yet."; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
