# Front door over CMake. `make test` is what CI runs.
BUILD_DIR   ?= build
BUILD_TYPE  ?= Release
JOBS        ?= $(shell nproc)
FUZZ_DIR    ?= build-fuzz
FUZZ_SECONDS ?= 60
ASAN_DIR    ?= build-asan
TSAN_DIR    ?= build-tsan

.PHONY: all deps configure build test run bench fuzz fuzz-seeds fuzz-run asan tsan clean

all: build

deps:
	bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) fuzz-seeds

# Builds the program alone (with the language files it copies beside itself) and starts it in a real
# window; the test suites and benchmarks are left to `make build` and `make test`.
run: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvel
	$(BUILD_DIR)/app/quorvel

# Benchmarks are built with full optimisation in their own tree.
bench:
	bash scripts/install-deps.sh --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b" || true; done

asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Asan
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS) --timeout 1200

# Every test under ThreadSanitizer in its own tree: a data race fails the test that reached it.
# tests/tsan.supp names only races inside outside libraries. The longest single test (a memo drawn line by
# line as its own reference) takes over 20 minutes under TSan on a loaded machine: only a hang reaches an hour.
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Tsan
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1 history_size=4" \
	  ctest --output-on-failure -j $(JOBS) --timeout 3600

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all

# The system libraries' own leaks (cairo's caches, found at exit) are left to them, as in `make asan`.
FUZZ_LSAN = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp

# Every fuzz target runs once over each input of its own seed corpus (fuzz/corpus/<name>, which each target
# must have): a target that no longer builds or links, or a seed that now fails, fails the step.
fuzz-seeds: fuzz
	@for s in fuzz/*.cpp; do \
	  n=$$(basename $$s .cpp); f=$(FUZZ_DIR)/fuzz/fuzz_$$n; \
	  [ -x $$f ] || { echo "fuzz-seeds: $$f was not built"; exit 1; }; \
	  [ -d fuzz/corpus/$$n ] || { echo "fuzz-seeds: fuzz/corpus/$$n is missing"; exit 1; }; \
	  echo "== $$n"; $(FUZZ_LSAN) $$f -runs=0 fuzz/corpus/$$n 2>$(FUZZ_DIR)/seeds_$$n.log \
	    || { cat $(FUZZ_DIR)/seeds_$$n.log; exit 1; }; \
	done

# Runs every fuzz target for FUZZ_SECONDS over its seed corpus; a unit slower than 10 s or above 2 GB
# is a fault, as a crash is.
FUZZ_LIMITS ?= -timeout=10 -rss_limit_mb=2048
fuzz-run: fuzz
	@for f in $(FUZZ_DIR)/fuzz/fuzz_*; do \
	  n=$$(basename $$f); n=$${n#fuzz_}; mkdir -p $(FUZZ_DIR)/corpus/$$n; \
	  echo "== $$n"; $(FUZZ_LSAN) $$f $(FUZZ_LIMITS) -max_total_time=$(FUZZ_SECONDS) $(FUZZ_DIR)/corpus/$$n fuzz/corpus/$$n || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR) build-bench $(FUZZ_DIR) $(ASAN_DIR) $(TSAN_DIR)
