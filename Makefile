# Entry points: `make run`, `make test`, `make release`, `make bench`, `make fuzz`.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
RELEASE_BUILD ?= build-release
FILE       ?= examples/hello/main.kez
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Extra configure options, e.g. CMAKE_ARGS=-DKEZ_WERROR=ON (what CI uses).
CMAKE_ARGS ?=

# ccache: CMakeLists.txt compiles through it when it is installed.
DEB_PACKAGES := cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev \
                libbenchmark-dev nlohmann-json3-dev libtomlplusplus-dev lua5.4 neovim python3 \
                libmimalloc-dev ccache
# The pipeline fuzz target loads the Lua it generates through liblua5.4's
# shared library, and checks nothing of it when the library is missing.
FUZZ_PACKAGES := clang-16 libclang-rt-16-dev liblua5.4-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test bench run release release-check fuzz fuzz-deps tsan clean

all: build

# Installs only what is missing, so it is quick on a prepared machine.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi
	@if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then \
	  echo "installing: nodejs npm"; \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q nodejs npm; \
	fi

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

# Configures again, so CMAKE_ARGS reach a build directory that exists.
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The language server's client tests run on packages pinned by the lock file.
test: build
	cd tests/e2e/lsp && npm ci --no-audit --no-fund --loglevel=error
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Tests named for stress, built with ThreadSanitizer in a tree of their own.
# Only the test programs that hold such tests are built: a module's test
# program is kez_<its folder>_test, and in this tree it is made of only the
# files that mention stress (KEZ_STRESS_TESTS_ONLY). It is optimized at -O1,
# which ThreadSanitizer instruments no less than -O2, with line tables for
# its reports and no more debug information: about 40% less compile time.
STRESS_TESTS = $(shell grep -rlE 'TEST(_F|_P)?\([^)]*[Ss]tress' --include='*_test.cpp' common compiler server 2>/dev/null | \
                 xargs -r -n1 dirname | sort -u | xargs -r -n1 basename | sed 's/^/kez_/; s/$$/_test/')

# Each test program runs under a time limit, as CTest's TIMEOUT holds the
# other tests: one that hangs fails naming itself and the test it was in,
# not CI's limit. The slowest took some 300 s on two busy cores.
STRESS_LIMIT ?= 1200

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_BUILD_BENCH=OFF -DKEZ_STRESS_TESTS_ONLY=ON \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(STRESS_TESTS)
	@for t in $(STRESS_TESTS); do \
	  bin=$$(find $(TSAN_BUILD) -name $$t -type f -perm -u+x); log=$(TSAN_BUILD)/$$t.log; \
	  echo "== $$bin"; \
	  { TSAN_OPTIONS=halt_on_error=1 timeout --kill-after=10 $(STRESS_LIMIT) $$bin --gtest_filter='*Stress*:*stress*'; \
	    echo $$? >$$log.status; } 2>&1 | tee $$log; status=$$(cat $$log.status); \
	  if [ "$$status" = 124 ] || [ "$$status" = 137 ]; then \
	    running=$$(sed -n 's/^\[ RUN      \] //p' $$log | tail -n 1); \
	    echo "tsan: $$t did not end within $(STRESS_LIMIT) s$${running:+; the last test it started: $$running}" >&2; exit 1; \
	  fi; \
	  [ "$$status" = 0 ] || exit 1; done

# The compiler as it is shipped, guided by a profile: kezc is first built
# with counters and compiles the example and test programs, then built again
# with its hot paths inlined and laid out together as those runs showed, and
# optimized as one program across its libraries at link time.
# The counting build is never debugged and carries no debug information: it
# leaves the instrumented code and its checksums as they were, so the
# profile is the same.
# The counting build sits beside the final one: both name their objects
# relative to their own directory, so the profile of each object is found.
# Sources generated into each build's directory (the embedded standard
# library) differ in their paths only, which the final build lets pass.
RELEASE_DIR = $(abspath $(RELEASE_BUILD))
RELEASE_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF $(CMAKE_ARGS)
TRAINING = $(sort $(wildcard examples/*/main.kez tests/programs/*.kez tests/e2e/run/*/main.kez tests/e2e/fail/*.kez))

release: deps
	cmake -S . -B $(RELEASE_BUILD)/counting $(RELEASE_CONFIG) -DKEZ_DEBUG_INFO=OFF -DCMAKE_EXE_LINKER_FLAGS=-fprofile-generate \
	  "-DCMAKE_CXX_FLAGS=-fprofile-generate=$(RELEASE_DIR)/profile -fprofile-prefix-path=$(RELEASE_DIR)/counting -fprofile-update=single"
	cmake --build $(RELEASE_BUILD)/counting --target kezc -j $(JOBS)
	rm -rf $(RELEASE_BUILD)/profile $(RELEASE_BUILD)/training
	@mkdir -p $(RELEASE_BUILD)/training
	@# Programs with errors are part of the training: their exit status is not.
	@for f in $(TRAINING); do \
	  $(RELEASE_BUILD)/counting/compiler/driver/kezc build $$f -o $(RELEASE_BUILD)/training/out.lua >/dev/null 2>&1 || true; done
	@test -n "$$(ls $(RELEASE_BUILD)/profile 2>/dev/null)" || { echo "release: the training runs left no profile"; exit 1; }
	cmake -S . -B $(RELEASE_BUILD)/final $(RELEASE_CONFIG) -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
	  "-DCMAKE_CXX_FLAGS=-fprofile-use=$(RELEASE_DIR)/profile -fprofile-prefix-path=$(RELEASE_DIR)/final -fprofile-partial-training -Wno-missing-profile -Wno-coverage-mismatch"
	cmake --build $(RELEASE_BUILD)/final --target kezc -j $(JOBS)
	cp $(RELEASE_BUILD)/final/compiler/driver/kezc $(RELEASE_BUILD)/kezc

# The shipped compiler writes, byte for byte, what the tested one writes.
release-check: build release
	JOBS=$(JOBS) tests/release/same_outputs.sh $(BUILD)/compiler/driver/kezc $(RELEASE_BUILD)/kezc

# The whole-process benchmarks time the shipped compiler; then the Lua it
# writes is timed against hand-written twins (tests/bench/run.sh: CPU time,
# interleaved pairs pinned to BENCH_CPUS, the ratio of each program and their
# geometric mean).
bench: build release
	@for b in $$(find $(BUILD) -name '*_bench' -type f -perm -u+x | sort); do \
	  echo "== $$b"; KEZ_BENCH_KEZC=$(RELEASE_DIR)/kezc $$b --benchmark_min_time=0.5 || exit 1; done
	@echo "== generated Lua against hand-written Lua"
	tests/bench/run.sh bench $(RELEASE_DIR)/kezc

# Compiles FILE to one Lua file and runs it under lua5.4 with the standard
# library's runtime on the search path. Generated code targets Lua 5.5, whose
# table.create the -e chunk supplies before the program loads. Only the
# compiler is built, not the tests and benchmarks.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target kezc -j $(JOBS)
	@mkdir -p $(BUILD)/run
	$(BUILD)/compiler/driver/kezc build $(FILE) -o $(BUILD)/run/main.lua
	LUA_PATH="$(CURDIR)/common/resources/std/?.lua;;" lua5.4 \
	  -e 'table.create = table.create or function() return {} end' $(BUILD)/run/main.lua

fuzz-deps:
	@missing=""; for p in $(FUZZ_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

# libFuzzer targets. The fuzz build settles clang's announced C++ features
# itself (see KEZ_FUZZ in CMakeLists.txt), so CMAKE_ARGS such as
# -DKEZ_WERROR=ON reach it as they reach the ordinary build.
fuzz: deps fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-16 -DKEZ_FUZZ=ON \
	  -DKEZ_BUILD_TESTS=OFF -DKEZ_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@echo "fuzz targets: $$(find $(FUZZ_BUILD) -name '*_fuzz' -type f -perm -u+x | sort | tr '\n' ' ')"

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(RELEASE_BUILD)
