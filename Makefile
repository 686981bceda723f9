# make demo   - install what is missing, build, report, check and write back the bundled MCNP deck (vexo command)
# make test   - install what is missing, build, run every test
# make bench  - build and run the benchmarks
# make bench-python - time deck loading against MontePy (the largest corpus decks)
# make fuzz   - build the libFuzzer targets and run each briefly
PYTHON ?= python3
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_CONFIGURE = cmake -S . $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
CTEST = ctest --output-on-failure -j $(JOBS)

.PHONY: all deps build demo test test-release test-asan test-tsan test-python python bench bench-python fuzz clean

all: build

deps:
	@PYTHON=$(PYTHON) scripts/install_deps.sh

build: deps
	$(CMAKE_CONFIGURE) -B build/release
	cmake --build build/release -j $(JOBS)

python: deps
	$(PYTHON) -m pip install -q --disable-pip-version-check --no-build-isolation \
	    --config-settings=build-dir=build/python .

# The vexo command on the bundled deck: report it, check it, write it back.
VEXO_CLI = $(PYTHON) -m vexopy.cli
demo: python
	$(VEXO_CLI) info examples/pin_assembly.i
	$(VEXO_CLI) check examples/pin_assembly.i
	mkdir -p build && $(VEXO_CLI) convert examples/pin_assembly.i build/pin_assembly_written.i
	$(VEXO_CLI) info build/pin_assembly_written.i

test: deps test-release test-asan test-tsan test-python

test-release:
	$(CMAKE_CONFIGURE) -B build/release
	cmake --build build/release -j $(JOBS)
	cd build/release && $(CTEST)

test-asan:
	$(CMAKE_CONFIGURE) -B build/asan -DVEXO_SANITIZE="address;undefined"
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# ThreadSanitizer runs the concurrency tests.
test-tsan:
	$(CMAKE_CONFIGURE) -B build/tsan -DVEXO_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS) --target vexo_tests
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -R Concurrency

test-python: python
	$(PYTHON) -m pytest -q tests/python

bench: deps
	$(CMAKE_CONFIGURE) -B build/bench -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_BENCH=ON -DVEXO_BUILD_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# vexopy against MontePy, both in this interpreter; status 1 below a 20x speed-up.
bench-python: python
	$(PYTHON) bench/parse_vs_montepy.py

fuzz: deps
	cmake -S . $(GENERATOR) -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DVEXO_BUILD_FUZZ=ON -DVEXO_BUILD_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS)
	# New inputs go to build/fuzz/corpus; the seeds under fuzz/corpus stay as committed.
	for f in build/fuzz/fuzz/fuzz_*; do [ -x "$$f" ] || continue; n=$$(basename $$f); mkdir -p build/fuzz/corpus/$$n && \
	    "$$f" -max_total_time=$${FUZZ_SECONDS:-30} -rss_limit_mb=2048 build/fuzz/corpus/$$n fuzz/corpus/$$n || exit 1; done

clean:
	rm -rf build
