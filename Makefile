# Zarvo: one command to test, one to build.
#   make test   installs dependencies, then builds and runs every test:
#               ctest with ASan+UBSan, the "threads" tests with TSan, each fuzzer for $(FUZZ_SECONDS) s
#   make build  a plain build in build/
#   make run    builds and starts the program; FILES="a.wav Kits/" opens paths in it

SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE := cmake -G Ninja -Wno-dev
# The CI builds: warnings are errors there.
CI_FLAGS := -DZARVO_WERROR=ON

# Every stage of a test run is timed; `make test` prints the table at the end, also on failure.
STAGE := $(CURDIR)/scripts/stage

.PHONY: all deps build test test-stages test-asan test-tsan test-fuzz bench run clean

all: build

deps:
	@if [ "$$(id -u)" = 0 ]; then $(STAGE) "install dependencies" bash scripts/install-deps; \
	else $(STAGE) "install dependencies" sudo bash scripts/install-deps; fi

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

# Oracles (sox, ffmpeg, numpy, ...) are required here: a test whose oracle is missing fails
# instead of skipping.
test test-asan test-tsan test-fuzz: export ZARVO_REQUIRE_ORACLES := 1

test:
	@$(STAGE) --reset
	@$(MAKE) --no-print-directory test-stages; status=$$?; $(STAGE) --report; exit $$status

test-stages: deps
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz

test-asan:
	$(STAGE) "asan configure" $(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE="address;undefined" $(CI_FLAGS)
	$(STAGE) "asan build" cmake --build build-asan -j $(JOBS)
	cd build-asan && $(STAGE) "asan tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Only our own concurrency: Qt's event loop is not instrumented.
test-tsan:
	$(STAGE) "tsan configure" $(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=thread $(CI_FLAGS) -DZARVO_CORE_ONLY=ON
	$(STAGE) "tsan build" cmake --build build-tsan -j $(JOBS)
	cd build-tsan && $(STAGE) "tsan tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -L threads --no-tests=ignore --timeout 600

test-fuzz:
	CC=clang-14 CXX=clang++-14 $(STAGE) "fuzz configure" $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZARVO_SANITIZE="address;undefined;fuzzer-no-link" -DZARVO_CORE_ONLY=ON -DZARVO_FUZZ=ON $(CI_FLAGS) -DZARVO_TESTS=OFF
	$(STAGE) "fuzz build" cmake --build build-fuzz -j $(JOBS)
	@set -e; for f in $$(cat build-fuzz/fuzzers.txt); do \
	  exe=$$(find build-fuzz -type f -name "$$f" -perm -u+x | head -n1); \
	  corpus=build-fuzz/corpus/$$f; mkdir -p $$corpus; \
	  seeds=tests/fuzz/seeds/$$f; [ -d $$seeds ] || seeds=; \
	  echo "fuzz: $$f for $(FUZZ_SECONDS) s"; \
	  $(STAGE) "fuzz $$f" env ASAN_OPTIONS=detect_leaks=1 $$exe -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -rss_limit_mb=2048 -timeout=10 -artifact_prefix=build-fuzz/ $$corpus $$seeds 2>&1 | tail -n 12; \
	  test $${PIPESTATUS[0]} -eq 0; \
	done

# Benchmarks (outside CI): each prints its ratio against its peer.
bench:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARVO_BENCH=ON -DZARVO_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@set -e; for b in $$(find build-bench/bench -maxdepth 1 -type f -perm -u+x -name 'bench_*'); do echo "== $$b"; $$b; done

run: deps build
	./build/bin/zarvo $(FILES)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench

# make play FILE=kick.wav plays a file through the default output (DEVICE=ID another one);
# make play LIST=1 lists the devices with their IDs. Builds only the player.
.PHONY: play
play: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target zarvo-play
	./build/bin/zarvo-play $(if $(LIST),--list,$(if $(DEVICE),--device $(DEVICE)) $(FILE))
