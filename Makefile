# Zarvo: one command to test, one to build.
#   make test          installs dependencies, then builds and runs every test: ctest with
#                      ASan+UBSan, the "threads" tests with TSan, each fuzzer for $(FUZZ_SECONDS) s
#   make build         a plain build of everything in build/
#   make run           builds the program (not the tests) and starts it; FILES="a.wav Kits/"
#                      opens paths in it (quote a name with spaces: FILES="'my kick.wav' Kits/")
#   make check T=VLAudioFileTests [F='Suite.*']
#                      builds one test program in the CI's sanitizer build and runs it

SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
CMAKE := cmake -G Ninja -Wno-dev

# The test builds use clang: it compiles this code in about half of g++'s time, and one
# build then serves the sanitized tests and the libFuzzer targets. Optimised lightly, with
# line tables only: the tests run several times faster than at -O0, and sanitizer reports
# still name file and line. Warnings are errors there. The product's own code carries every
# sanitizer; the tests' own sources carry none (they still link the runtime) and are not
# optimised: at -O1 inlining GoogleTest's templates took four fifths of their compile time.
CI_COMPILERS := CC=clang-14 CXX=clang++-14
CI_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DZARVO_WERROR=ON
ASAN_FLAGS := $(CI_FLAGS) -DZARVO_SANITIZE="address;undefined;fuzzer-no-link" -DZARVO_TEST_SANITIZE="" \
  -DZARVO_TEST_COMPILE_OPTIONS=-O0 -DZARVO_FUZZ=ON
TSAN_FLAGS := $(CI_FLAGS) -DZARVO_SANITIZE=thread -DZARVO_CORE_ONLY=ON -DZARVO_TEST_COMPILE_OPTIONS=-O0

ASAN_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

# Every stage of a test run is timed; `make test` prints the table at the end, also on failure.
STAGE := $(CURDIR)/scripts/stage

.PHONY: all deps build test test-stages test-asan test-tsan test-fuzz asan-build check bench run clean helpdesk-server

all: build

deps:
	@if [ "$$(id -u)" = 0 ]; then $(STAGE) "install dependencies" bash scripts/install-deps; \
	else $(STAGE) "install dependencies" sudo bash scripts/install-deps; fi

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

# Oracles (sox, ffmpeg, numpy, ...) are required here: a test whose oracle is missing fails
# instead of skipping.
test test-asan test-tsan test-fuzz check: export ZARVO_REQUIRE_ORACLES := 1

test:
	@$(STAGE) --reset
	@$(MAKE) --no-print-directory test-stages; status=$$?; $(STAGE) --report; exit $$status

test-stages: deps
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz

# Configured again only when the flags change; ninja itself notices edited CMake lists.
build-asan/.flags: FORCE
	@mkdir -p build-asan; echo '$(CI_COMPILERS) $(ASAN_FLAGS)' | cmp -s - $@ || { \
	  rm -f build-asan/CMakeCache.txt; $(CI_COMPILERS) $(STAGE) "asan configure" $(CMAKE) -S . -B build-asan $(ASAN_FLAGS) && \
	  echo '$(CI_COMPILERS) $(ASAN_FLAGS)' > $@; }

asan-build: build-asan/.flags
	$(STAGE) "asan build" cmake --build build-asan -j $(JOBS)

test-asan: asan-build
	cd build-asan && $(STAGE) "asan tests" env $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

# Only our own concurrency: Qt's event loop is not instrumented.
test-tsan:
	$(CI_COMPILERS) $(STAGE) "tsan configure" $(CMAKE) -S . -B build-tsan $(TSAN_FLAGS)
	$(STAGE) "tsan build" cmake --build build-tsan -j $(JOBS)
	cd build-tsan && $(STAGE) "tsan tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -L threads --no-tests=ignore --timeout 600

# The fuzzers come from the sanitizer build; as many run at once as there are cores.
test-fuzz: asan-build
	$(STAGE) "fuzzers" scripts/run-fuzzers build-asan $(FUZZ_SECONDS) $(JOBS)

# One test program, built and run as CI runs it: make check T=VLBaseTests F='VLFileTest.*'
check: build-asan/.flags
	@test -n "$(T)" || { echo "make check T=<test program> [F=<gtest filter>]"; exit 2; }
	cmake --build build-asan -j $(JOBS) --target $(T)
	exe=$$(find build-asan/tests -type f -name '$(T)' -perm -u+x | head -n1); \
	  test -n "$$exe" || { echo "no test program $(T)"; exit 2; }; \
	  env $(ASAN_ENV) QT_QPA_PLATFORM=offscreen $$exe $(if $(F),--gtest_filter='$(F)')

# The MIDI endpoints as Zarvo sees them: MIDI="--list" (the default), "--monitor ID",
# "--send ID 90 3c 64", "dump send ID FILE", "dump receive ID FILE.wav" (Sample Dump; add
# "--reply ID" for the sampler's answers).
midi: build/.deps-installed
	@test -f build/build.ninja || $(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target zarvo-midi
	./build/bin/zarvo-midi $(or $(MIDI),--list)

# The help desk's stand-in service, by hand: prints its address and certificate, then
# takes commands on standard input (see the script). Start Zarvo with
# ZARVO_TEST_CA_FILE=<its certificate> and "Help Desk Site" set to its address.
helpdesk-server:
	/usr/bin/python3 tests/VLCore/VLUtilities/helpdesk_service.py

# Benchmarks (outside CI): each prints its ratio against its peer beside its goal. The
# whole suite is meant to take under 15 minutes on an idle 8-core machine, so the runs that
# take a size argument get a smaller one here where the ratio holds (bench/README.md, "The
# time of one `make bench`"); the full sizes are each program's defaults, run by hand.
bench:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARVO_BENCH=ON -DZARVO_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@set -e; start=$$(date +%s); times=""; \
	for b in $$(find build-bench/bench -maxdepth 1 -type f -perm -u+x -name 'bench_*' | sort); do \
	  echo "== $$b"; t0=$$(date +%s); case $$(basename $$b) in \
	    bench_playthrough) $$b --seconds 30 ;; \
	    bench_delivery) $$b 10 20 ;; \
	    bench_helpdesk) $$b 50 ;; \
	    bench_automation) $$b 20 5 ;; \
	    bench_batch_workflow) $$b 300 ;; \
	    bench_run_protocol) $$b 2000 ;; \
	    bench_rename) ZARVO_BENCH_PEER_FILES=200 $$b ;; \
	    bench_set_property) ZARVO_BENCH_PEER_FILES=5 $$b ;; \
	    *) $$b ;; \
	  esac; times="$$times$$(basename $$b) $$(( $$(date +%s) - t0 )) s\n"; done; \
	printf "== time per benchmark\n$$times"; echo "== whole suite: $$(( $$(date +%s) - start )) s"

# Packages are checked again only when the list changed; the program is built without the
# tests, and configured only once (ninja reconfigures by itself when a CMake list changes).
build/.deps-installed: scripts/install-deps
	@if [ "$$(id -u)" = 0 ]; then bash scripts/install-deps; else sudo bash scripts/install-deps; fi
	@mkdir -p build; touch $@

run: export FILES := $(FILES)
run: build/.deps-installed
	@test -f build/build.ninja || $(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target zarvo
	@/usr/bin/python3 -c 'import os, shlex, sys; os.execv(sys.argv[1], sys.argv[1:2] + shlex.split(os.environ.get("FILES", "")))' ./build/bin/zarvo

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench

FORCE:

# make play FILE=kick.wav plays a file through the default output (DEVICE=ID another one);
# make play LIST=1 lists the devices with their IDs. Builds only the player. PLAY= passes
# zarvo-play's other options: PLAY="--loop 0.5 1 --mode pingpong --for 5", "--cents 700",
# "--note 72", "--layer snare.wav --strength 0.5 --combine duck", "--bounce mix.wav"; quote a
# name with spaces inside PLAY as in FILES (PLAY="--layer 'my snare.wav'").
.PHONY: play midi
play: export FILE := $(FILE)
play: export DEVICE := $(DEVICE)
play: export PLAY := $(PLAY)
play: build/.deps-installed
	@test -f build/build.ninja || $(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target zarvo-play
	@if [ -n "$(LIST)" ]; then ./build/bin/zarvo-play --list; \
	elif [ -n "$(THROUGH)" ]; then ./build/bin/zarvo-play --through $(PLAY); \
	else /usr/bin/python3 -c 'import os, shlex, sys; d = os.environ.get("DEVICE"); \
	  os.execv(sys.argv[1], sys.argv[1:2] + (["--device", d] if d else []) + shlex.split(os.environ.get("PLAY", "")) + [os.environ["FILE"]])' \
	  ./build/bin/zarvo-play; fi
