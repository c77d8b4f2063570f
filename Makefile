# Folionest: `make run` builds and starts the app, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps build build-asan test test-asan bench run clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIONEST_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DFOLIONEST_SANITIZE=ON -DFOLIONEST_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE no-sanitizer

bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DFOLIONEST_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target folionest-bench
	./$(BUILD)/folionest-bench

run: build
	@if [ -x $(BUILD)/folionest ]; then PATH="$$PATH:$(CURDIR)/tools/typst" ./$(BUILD)/folionest; else echo "The Folionest window is not built yet."; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
