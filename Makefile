# The set-up commands of the README: `make run`, `make test` and `make install`. All install what is missing
# first.
.PHONY: run build test tsan bench fuzz format deps clean install uninstall

JOBS ?= $(shell nproc)
# Seconds each fuzzer runs in `make fuzz`.
FUZZ_SECONDS ?= 120

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	@scripts/run-app

# For the current user, without root: ~/Applications/Tarnwell.app, a launcher entry and the app icon.
install: build
	@scripts/install build/Tarnwell.app

uninstall:
	@scripts/install --uninstall

test: deps
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

# The desktop tests are left out (see the preset), so their program is not built either.
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target tarnwell-headless-tests
	ctest --preset tsan -j $(JOBS)

bench: build
	@for b in build/bench/bench_*; do echo "== $$b"; $$b; done

# The libFuzzer programs of tests/fuzz, built with clang in build-fuzz, each run over its seed corpus and
# then for FUZZ_SECONDS seconds, JOBS of them at a time.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target tarnwell-fuzzers
	FUZZ_JOBS=$(JOBS) tests/fuzz/run-fuzzers $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-test build-tsan build-fuzz
