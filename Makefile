# make run  : install what is missing, build, start korvel-pos on port 47820
# make test : the same set-up, then every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: all deps configure build run test clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/server/korvel-pos

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@if [ -x tests/browser/run ]; then tests/browser/run $(BUILD); fi

clean:
	rm -rf $(BUILD)
