# make demo: install what is missing, build the programs alone (the CMake target
# `programs`, which also links them into build/bin), compile a bundled song and
# play it (to demo.wav when no sound device opens). make test: build and run
# every test.
# make web: the song studio page in BUILD/web; make serve: serves it on localhost.
# Warnings are errors here (TARV_WERROR); CMAKE_FLAGS adds to the configuration.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_TARGETS ?= programs

.PHONY: all deps build test demo clean web serve

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	@scripts/install-deps
	cmake -S . -B $(BUILD) -G Ninja -DTARV_WERROR=ON $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	@echo "The programs are in $(abspath $(BUILD))/bin; to run them by name: export PATH=$(abspath $(BUILD))/bin:\$$PATH"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo $(BUILD)

web:
	@scripts/install-deps --web
	scripts/build-web $(BUILD)/web

PORT ?= 8000
serve: web
	@echo "The song studio: http://localhost:$(PORT)/"
	python3 -m http.server --bind 127.0.0.1 --directory $(BUILD)/web $(PORT)

clean:
	rm -rf $(BUILD)
