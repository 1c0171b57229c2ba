# Kestrix: `make demo` opens the door on a demo board in this terminal;
# `make test` builds everything and runs every test; `make install`,
# `make uninstall` and `make deb` install or package the programs.
BUILD ?= build
# The programs without any test or benchmark (make demo, make install): the
# build then needs only the Debian packages of install-deps.sh's build and run.
DIST_BUILD ?= build-dist
# The Debian package's build (installed under /usr).
DEB_BUILD ?= build-deb
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# ON makes every compiler warning an error; `make test` (and so CI) sets it, a
# plain build or install leaves it off so a newer compiler cannot stop a sysop.
WERROR ?= OFF
# What `make demo` builds: the door and the demo board's data, no tests.
DEMO_TARGETS := kestrix demo_board

.PHONY: all deps dist-deps build dist test asan demo bench clean fuzz fuzz-build install uninstall deb

all: build

# Every package: the build's, the programs' and the tests'.
deps:
	@sh scripts/install-deps.sh build run test

# A sysop's: the build's and the programs'.
dist-deps:
	@sh scripts/install-deps.sh build run

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=ON -DKX_WERROR=$(WERROR) >/dev/null
	@ninja -C $(BUILD)

test: WERROR = ON
test: build fuzz-build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@if [ -f $(FUZZ_BUILD)/.fuzz-ok ]; then cd $(FUZZ_BUILD) && FUZZ_SECONDS=3 ctest -L fuzz --output-on-failure -j $(JOBS) --timeout 120; fi

# The libFuzzer targets (*_fuzz.cc), built with clang in their own directory;
# skipped with a note where clang cannot link a fuzzer.
fuzz-build: deps
	@rm -f $(FUZZ_BUILD)/.fuzz-ok
	@if printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' | \
	    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then \
	  cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DKX_FUZZ=ON -DKX_WERROR=$(WERROR) >/dev/null && ninja -C $(FUZZ_BUILD) fuzz_targets && \
	  touch $(FUZZ_BUILD)/.fuzz-ok; \
	else echo "clang++ cannot build libFuzzer targets here: the fuzz targets are skipped"; fi

# Runs every fuzz target for FUZZ_SECONDS seconds (60 by default) from its seed
# corpus; crashing inputs are kept in $(FUZZ_BUILD)/fuzz-work/<target>/artifacts.
fuzz: fuzz-build
	@test -f $(FUZZ_BUILD)/.fuzz-ok
	@cd $(FUZZ_BUILD) && FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -L fuzz --output-on-failure -j $(JOBS) \
	  --timeout $$(( $(FUZZ_SECONDS) + 300 )); status=$$?; cat fuzz-work/*/summary; exit $$status

# The same tests built with AddressSanitizer and UBSan.
asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON >/dev/null
	@ninja -C $(ASAN_BUILD)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 300

# The long forms of the fault and hostile-caller tests: 1,000 calls of random
# keys over the pty and 1,000 over a telnet socket, 200 kills of each kill -9
# scenario (KX_STRESS_SEED picks other seeds); then the deployed network of
# 7 boards through 120 rounds with faults and 300 kills (KX_NET_SEED repeats a run).
.PHONY: stress
stress: build
	@cd $(BUILD) && KX_BIN=$(abspath $(BUILD)) KX_SOURCE=$(CURDIR) KX_STRESS_CALLS=1000 KX_STRESS_KILLS=200 \
	  ./e2e_test --gtest_filter='HostileCallerTest.*:KillTest.*:FullDiskTest.*'
	@cd $(BUILD) && KX_BIN=$(abspath $(BUILD)) KX_SOURCE=$(CURDIR) KX_NET_BOARDS=7 KX_NET_ROUNDS=120 KX_NET_CLEAN=10 \
	  KX_NET_KILLS=300 KX_NET_FULL_DISK=1 KX_NET_EVENT_SECONDS=120 ./deployed_network_test --gtest_filter='DeployedNetworkTest.*'

# The network simulator on a FidoNet zone of 100 boards (4 nets, each a host,
# 3 hubs and 7 nodes under each hub): once with link faults (partitions, a hub
# down, binkd killed mid-session, a late board), once without, and once without
# faults with its hubs and hosts meshed. Each board is in a network namespace
# of its own, its link delayed NETWORK_DELAY_MS +- NETWORK_JITTER_MS each way
# (vde2's wirefilter), and its clock off by up to NETWORK_CLOCK_S seconds
# (libfaketime). Each run prints its report and writes it to
# $(BUILD)/network-report{,-clean,-mesh}.txt; all three run, and the target
# fails if any failed; a run that failed keeps its boards in /tmp for tracing
# (its report says where). NETWORK_SEED repeats a run. The namespaces and the
# partitions need root (NETWORK_NETNS=0 runs on loopback addresses instead).
NETWORK_SEED ?= 2027
NETWORK_NETNS ?= 1
NETWORK_DELAY_MS ?= 20
NETWORK_JITTER_MS ?= 10
NETWORK_CLOCK_S ?= 300
NETWORK_ENV = KX_BIN=$(abspath $(BUILD)) KX_SOURCE=$(CURDIR) KX_SIM_SEED=$(NETWORK_SEED) KX_SIM_NETS=4 KX_SIM_HUBS=3 \
  KX_SIM_NETNS=$(NETWORK_NETNS) KX_SIM_DELAY_MS=$(NETWORK_DELAY_MS) KX_SIM_JITTER_MS=$(NETWORK_JITTER_MS) \
  KX_SIM_CLOCK_S=$(NETWORK_CLOCK_S) KX_SIM_KEEP_FAILED=1 \
  KX_SIM_NODES=7 KX_SIM_ROUNDS=8 KX_SIM_CLEAN=8 KX_SIM_EXTRA=6 KX_SIM_SIGHTINGS=5 KX_SIM_QUERIES=3 KX_SIM_KILLS=20 \
  KX_SIM_SKEW_MS=3000 KX_SIM_EVENT_SECONDS=120
.PHONY: network
network: build
	@cd $(BUILD) && rc=0; \
	  $(NETWORK_ENV) KX_SIM_FAULTS=1 KX_SIM_REPORT=$(abspath $(BUILD))/network-report.txt \
	    ./network_simulator_test --gtest_filter='SimulatorTest.AZoneOfBoards*' || rc=1; \
	  $(NETWORK_ENV) KX_SIM_FAULTS=0 KX_SIM_REPORT=$(abspath $(BUILD))/network-report-clean.txt \
	    ./network_simulator_test --gtest_filter='SimulatorTest.AZoneOfBoards*' || rc=1; \
	  $(NETWORK_ENV) KX_SIM_FAULTS=0 KX_SIM_MESH=1 KX_SIM_REPORT=$(abspath $(BUILD))/network-report-mesh.txt \
	    ./network_simulator_test --gtest_filter='SimulatorTest.AZoneOfBoards*' || rc=1; \
	  exit $$rc

# A fresh copy of the demo board in a scratch directory, and the door run there
# as a local call on this terminal. Builds only the door and the demo data,
# quietly; the build's output is shown only when it fails. It builds in
# $(DIST_BUILD), without the tests, so it needs no test package.
demo: dist-deps
	@cmake -S . -B $(DIST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF >/dev/null
	@mkdir -p $(DIST_BUILD) && echo "Building the door..." && \
	  if ! ninja -C $(DIST_BUILD) $(DEMO_TARGETS) >$(DIST_BUILD)/demo-build.log 2>&1; then \
	    cat $(DIST_BUILD)/demo-build.log; exit 1; fi
	@dir=$$(mktemp -d /tmp/kestrix-demo.XXXXXX) && cp -r demo/. "$$dir" && \
	  cp $(DIST_BUILD)/demo/ufo.dat "$$dir/" && \
	  echo "Demo board in $$dir" && cd "$$dir" && $(CURDIR)/$(DIST_BUILD)/kestrix door.cfg LOCAL

# The benchmark suite at full size: every figure against its peer in one table
# (a benchmark, not a test; `make test` runs it on small boards).
bench: deps
	@BUILD=$(abspath $(BUILD)) sh bench/run

# Installs the programs under $(PREFIX)/bin, the scripts, demo board, templates
# and systemd units under $(PREFIX)/share/kestrix, the man pages under
# $(PREFIX)/share/man and the guides under $(PREFIX)/share/doc/kestrix
# (DESTDIR is honoured for packaging). No test or benchmark is built.
PREFIX ?= /usr/local
dist: dist-deps
	@cmake -S . -B $(DIST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF \
	  -DKX_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@ninja -C $(DIST_BUILD)

install: dist
	@DESTDIR=$(DESTDIR) cmake --install $(DIST_BUILD) --prefix $(PREFIX)
	@printf '%s\n' "$(DESTDIR)" >$(DIST_BUILD)/install_destdir

# Removes what the last `make install` put in place: the files of its
# install_manifest.txt, under the DESTDIR it was given.
uninstall:
	@sh scripts/uninstall.sh $(DIST_BUILD)/install_manifest.txt "$$(cat $(DIST_BUILD)/install_destdir 2>/dev/null)"

# The Debian package kestrix_VERSION_ARCH.deb in this directory, for
# `apt install ./kestrix_*.deb`.
deb: dist-deps
	@cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF \
	  -DKX_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=/usr -DKX_DEB=ON >/dev/null
	@ninja -C $(DEB_BUILD)
	@cd $(DEB_BUILD) && cpack -G DEB -B $(CURDIR)/$(DEB_BUILD)/package >/dev/null
	@cp $(DEB_BUILD)/package/kestrix_*.deb . && ls kestrix_*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DIST_BUILD) $(DEB_BUILD)
