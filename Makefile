# make run   builds and starts Marvolt (a window when a display is present, else --serve)
# make test  builds and runs every test: C++ units, page units, browser end-to-end
# make deps  installs what the build and the tests need
# make fuzz-smoke                     the CI step of the fuzz targets (part of make test)
# make fuzz TARGET=name SECONDS=n     one fuzz target for n seconds, growing its corpus
BUILD      ?= build
BUILD_TEST ?= build-test
BUILD_FUZZ ?= build-fuzz
SECONDS    ?= 600
# One compile job per core, but no more than the memory holds (about 1.5 GiB a job for the
# heaviest template code under the sanitizers).
JOBS       ?= $(shell n=$$(nproc); m=$$(awk '/MemAvailable/ {print int($$2/1572864)}' /proc/meminfo); \
                [ "$$m" -ge 1 ] || m=1; echo $$(( n < m ? n : m )))
SUDO       := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: deps run test build build-test bench clean fuzz-build fuzz-smoke fuzz

deps:
	$(SUDO) scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(BUILD)/marvolt; else exec $(BUILD)/marvolt --serve; fi

build-test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARVOLT_SANITIZE=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) --timeout 900
	$(MAKE) fuzz-smoke

# The libFuzzer targets of fuzz/: clang 16, libc++, ASan and UBSan, in their own folder.
fuzz-build: deps
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DMARVOLT_FUZZ=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

# Replays every corpus, then fuzzes each target for 20 seconds; a finding fails the run.
fuzz-smoke: fuzz-build
	scripts/fuzz smoke --build $(BUILD_FUZZ)

fuzz: fuzz-build
	@if [ -z "$(TARGET)" ]; then echo "make fuzz TARGET=name [SECONDS=n]; targets: $$(cat $(BUILD_FUZZ)/fuzz/targets.txt | tr '\n' ' ')"; exit 2; fi
	scripts/fuzz run $(TARGET) --seconds $(SECONDS) --build $(BUILD_FUZZ)

bench: build
	bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_TEST) $(BUILD_FUZZ)
