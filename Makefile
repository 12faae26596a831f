# The two set-up commands of a fresh machine: `make test` and `make play`.
# Both install missing Debian packages first, then configure and build into
# build/ (build-asan/ with SANITIZE=1); a warm run rebuilds only what changed.

SANITIZE ?= 0
WERROR ?= 0
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
HEADLESS ?= 0

ifeq ($(SANITIZE),1)
BUILD ?= build-asan
else
BUILD ?= build
endif

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	-DPOKER_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
	-DPOKER_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

.PHONY: deps configure build test play clean

deps:
	@scripts/install-deps

# Reconfigure only when the options differ from the cached ones.
configure: deps
	@scripts/configure $(BUILD) $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Builds only what it runs (the servers, the bots and the client), then starts them.
play: configure
	@HEADLESS=$(HEADLESS) scripts/play $(BUILD) $(JOBS)

clean:
	rm -rf build build-asan
