# Front door: make run | make test | make bench | make asan
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: deps run test bench asan clean

deps:
	@bash scripts/install-deps

test: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Test -DCMAKE_CXX_FLAGS_TEST="-O1" -DVELK_TESTS=ON -DVELK_UNITY_TESTS=ON
	@start=$$(date +%s); cmake --build $(BUILD) -j $(JOBS) || exit 1; built=$$(date +%s); \
	  (cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600); status=$$?; done=$$(date +%s); \
	  echo "make test: build $$((built - start)) s, tests $$((done - built)) s"; exit $$status

run: deps
	@test -f build-release/build.ninja || cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELK_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target velk_node_app
	./build-release/apps/velk_node/velk_node

bench: deps
	@test -f build-bench/build.ninja || cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELK_TESTS=OFF -DVELK_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

asan: deps
	@test -f build-asan/build.ninja || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON -DVELK_TESTS=ON -DVELK_UNITY_TESTS=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 900

clean:
	rm -rf $(BUILD) build-release build-bench build-asan
