# The project's entry points. Each installs missing packages first.
JOBS ?= $(shell nproc)
# Real time: the health advice shows for 5 s; add --fast for the manual clock.
RUN_ARGS ?= --seconds 60

# Seconds each fuzz target runs, and how many run at once (one core each).
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 6

.PHONY: deps run test tsan bench fuzz format clean

deps:
	@./scripts/deps.sh

run: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	./build/release/bin/corvane-player $(RUN_ARGS)

test: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench:
	@./scripts/deps.sh --bench
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bin/corvane_*_benchmark; do [ -x "$$b" ] || continue; "$$b" || exit 1; done

# Not part of test or CI: the seed corpora replay in `make test` instead.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target corvane_fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) ./fuzz/run.sh

format:
	@git ls-files '*.h' '*.cc' | xargs -r clang-format -i

clean:
	rm -rf build
