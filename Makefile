# The project's entry points. Each installs missing packages first.
JOBS ?= $(shell nproc)
# Real time: the health advice shows for 5 s; add --fast for the manual clock.
RUN_ARGS ?= --seconds 60

.PHONY: deps run test tsan bench format clean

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

format:
	@git ls-files '*.h' '*.cc' | xargs -r clang-format -i

clean:
	rm -rf build
