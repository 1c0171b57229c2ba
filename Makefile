# Kestrix: `make demo` opens the door on a demo board in this terminal;
# `make test` builds everything and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all deps build test asan demo bench clean install

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@ninja -C $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The same tests built with AddressSanitizer and UBSan.
asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON >/dev/null
	@ninja -C $(ASAN_BUILD)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 300

# A fresh copy of the demo board in a scratch directory, and the door run there
# as a local call on this terminal.
demo: build
	@dir=$$(mktemp -d /tmp/kestrix-demo.XXXXXX) && cp -r demo/. "$$dir" && \
	  echo "Demo board in $$dir" && cd "$$dir" && $(CURDIR)/$(BUILD)/kestrix door.cfg LOCAL

# Times the percentage and the global search over 1,000,000 records against
# grep (a benchmark, not a test).
bench: deps
	@BUILD=$(abspath $(BUILD)) sh bench/search_bench.sh

# Installs the programs under $(PREFIX)/bin and the scripts, demo board and
# documentation under $(PREFIX)/share (DESTDIR is honoured for packaging).
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
