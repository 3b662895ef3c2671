# Front door: make run | make test | make programs | make bench | make asan | make fuzz
JOBS ?= $(shell nproc)
# Tests spend part of their time waiting on the programs, pipes and time-outs they drive: one test more than
# there are cores keeps the cores busy through those waits (on two cores the suite ran 7% faster than at -j2).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
BUILD ?= build
FUZZ_S ?= 60
# Leaks LeakSanitizer must not report: caches the system libraries keep for the life of the process.
SAN_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps run test programs bench asan fuzz clean

deps:
	@bash scripts/install-deps

# The tests read the build's own export (CMake's file API), which CMake writes only for a query that is there
# when it starts: the query goes into a new test build folder (this one, build-asan's) before its first
# configure.
# The test build compiles with clang at -O0 (the numeric units at -O1, cmake/unity.cmake): g++ 12 spends two
# thirds of a unit here instantiating templates, and clang compiles the same units in half the time g++ takes
# at -Og (a fresh build on eight cores: 139 s against 259 s).
# What ships (make run, make programs) and the sanitizer run of the suite (make asan) stay with g++ 12.
TEST_CC ?= clang
TEST_CXX ?= clang++
test: deps
	@test -f $(BUILD)/build.ninja || { mkdir -p $(BUILD)/.cmake/api/v1/query && touch $(BUILD)/.cmake/api/v1/query/codemodel-v2 && \
	  CC=$(TEST_CC) CXX=$(TEST_CXX) cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Test -DCMAKE_CXX_FLAGS_TEST="-O0" \
	    -DVELK_TESTS=ON -DVELK_UNITY_TESTS=ON; }
	@start=$$(date +%s); cmake --build $(BUILD) -j $(JOBS) || exit 1; built=$$(date +%s); \
	  (cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600); status=$$?; done=$$(date +%s); \
	  echo "make test: build $$((built - start)) s, tests $$((done - built)) s"; exit $$status

run: deps
	@test -f build-release/build.ninja || cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELK_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target velk_node_app
	./build-release/apps/velk_node/velk_node

# The pipeline runner and the operations toolkit's programs, at -O2 beside the node (build-release/apps/<program>/).
TOOLKIT = task_tracker postmortem decision_log knowledge_capture impact_analyzer dependency_map service_manager \
  resource_monitor multi_agent orchestrate agent_evaluator
programs: deps
	@test -f build-release/build.ninja || cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELK_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target anvilrun $(TOOLKIT)

bench: deps
	@test -f build-bench/build.ninja || cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELK_TESTS=OFF -DVELK_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

asan: deps
	@test -f build-asan/build.ninja || { mkdir -p build-asan/.cmake/api/v1/query && touch build-asan/.cmake/api/v1/query/codemodel-v2 && \
	  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON -DVELK_TESTS=ON -DVELK_UNITY_TESTS=ON; }
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900

# Each fuzz target for FUZZ_S seconds under the address and undefined-behaviour checks, from its seed corpus
# (new inputs go to build-fuzz/corpus, crashes to build-fuzz/crashes: add a crash to tests/fuzz/corpus once
# it is mended). Each runs with a -max_len above the largest cap of what it reads (tests/fuzz/max_len; 64 KiB
# when not listed there), since libFuzzer's own default of 4 KiB reaches none of the HTTP reader's caps.
fuzz: deps
	@test -f build-fuzz/build.ninja || CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVELK_FUZZ=ON -DVELK_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target velk_fuzz_all
	@for t in $$(ls tests/fuzz/corpus); do \
	  mkdir -p build-fuzz/corpus/$$t build-fuzz/crashes/$$t; \
	  echo "fuzz: $$t for $(FUZZ_S) s"; \
	  len=$$(awk -v t=$$t '$$1 == t { print $$2 }' tests/fuzz/max_len); \
	  $(SAN_ENV) build-fuzz/tests/fuzz/velk_fuzz_$$t build-fuzz/corpus/$$t tests/fuzz/corpus/$$t \
	    -max_len=$${len:-65536} -max_total_time=$(FUZZ_S) -artifact_prefix=build-fuzz/crashes/$$t/ \
	    -print_final_stats=1 || exit 1; \
	done

clean:
	rm -rf $(BUILD) build-release build-bench build-asan build-fuzz
