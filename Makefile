# Entry points. `make test` sets everything up on a fresh machine and runs every test;
# `make run` sets everything up and starts the program.
BUILD ?= build

.PHONY: setup build test run bench lint sanitize tsan clean

setup:
	bash scripts/setup.sh

build: setup
	bash scripts/build.sh $(BUILD)

test: setup
	bash scripts/test.sh $(BUILD)

run: setup
	bash scripts/run.sh $(BUILD)

# make bench [BENCH="names"] [ARGS="flags for each of them"]
bench: setup
	BENCH_ARGS="$(ARGS)" bash scripts/bench.sh $(BUILD) $(BENCH)

lint: setup
	bash scripts/lint.sh $(BUILD)

sanitize: setup
	bash scripts/sanitize.sh

tsan: setup
	bash scripts/tsan.sh

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz dist dist.stamp
