# Kestrix: `make demo` opens the door on a demo board in this terminal;
# `make test` builds everything and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# ON makes every compiler warning an error; `make test` (and so CI) sets it, a
# plain build or install leaves it off so a newer compiler cannot stop a sysop.
WERROR ?= OFF
# What `make demo` builds: the door and the demo board's data, no tests.
DEMO_TARGETS := kestrix demo_board

.PHONY: all deps build test asan demo bench clean fuzz fuzz-build install

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=$(WERROR) >/dev/null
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
# 7 boards through 60 rounds with faults and 300 kills (KX_NET_SEED repeats a run).
.PHONY: stress
stress: build
	@cd $(BUILD) && KX_BIN=$(abspath $(BUILD)) KX_SOURCE=$(CURDIR) KX_STRESS_CALLS=1000 KX_STRESS_KILLS=200 \
	  ./e2e_test --gtest_filter='HostileCallerTest.*:KillTest.*:FullDiskTest.*'
	@cd $(BUILD) && KX_BIN=$(abspath $(BUILD)) KX_SOURCE=$(CURDIR) KX_NET_BOARDS=7 KX_NET_ROUNDS=60 KX_NET_CLEAN=10 \
	  KX_NET_KILLS=300 KX_NET_EVENT_SECONDS=120 ./deployed_network_test --gtest_filter='DeployedNetworkTest.*'

# The network simulator on a FidoNet zone of 100 boards (4 nets, each a host,
# 3 hubs and 7 nodes under each hub): once with link faults (partitions, a hub
# down, binkd killed mid-session, a late board), once without, and once without
# faults with its hubs and hosts meshed. Each run prints its report and writes
# it to $(BUILD)/network-report{,-clean,-mesh}.txt; NETWORK_SEED repeats a run
# (the partitions need root and nftables).
NETWORK_SEED ?= 2027
NETWORK_ENV = KX_BIN=$(abspath $(BUILD)) KX_SOURCE=$(CURDIR) KX_SIM_SEED=$(NETWORK_SEED) KX_SIM_NETS=4 KX_SIM_HUBS=3 \
  KX_SIM_NODES=7 KX_SIM_ROUNDS=8 KX_SIM_CLEAN=8 KX_SIM_EXTRA=6 KX_SIM_SIGHTINGS=5 KX_SIM_QUERIES=3 KX_SIM_KILLS=20 \
  KX_SIM_SKEW_MS=3000 KX_SIM_EVENT_SECONDS=120
.PHONY: network
network: build
	@cd $(BUILD) && $(NETWORK_ENV) KX_SIM_FAULTS=1 KX_SIM_REPORT=$(abspath $(BUILD))/network-report.txt \
	  ./network_simulator_test --gtest_filter='SimulatorTest.AZoneOfBoards*'
	@cd $(BUILD) && $(NETWORK_ENV) KX_SIM_FAULTS=0 KX_SIM_REPORT=$(abspath $(BUILD))/network-report-clean.txt \
	  ./network_simulator_test --gtest_filter='SimulatorTest.AZoneOfBoards*'
	@cd $(BUILD) && $(NETWORK_ENV) KX_SIM_FAULTS=0 KX_SIM_MESH=1 KX_SIM_REPORT=$(abspath $(BUILD))/network-report-mesh.txt \
	  ./network_simulator_test --gtest_filter='SimulatorTest.AZoneOfBoards*'

# A fresh copy of the demo board in a scratch directory, and the door run there
# as a local call on this terminal. Builds only the door and the demo data,
# quietly; the build's output is shown only when it fails.
# (KX_WERROR stays as the build directory has it, so switching between
# `make test` and `make demo` rebuilds nothing.)
demo: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@mkdir -p $(BUILD) && echo "Building the door..." && \
	  if ! ninja -C $(BUILD) $(DEMO_TARGETS) >$(BUILD)/demo-build.log 2>&1; then \
	    cat $(BUILD)/demo-build.log; exit 1; fi
	@dir=$$(mktemp -d /tmp/kestrix-demo.XXXXXX) && cp -r demo/. "$$dir" && \
	  cp $(BUILD)/demo/ufo.dat "$$dir/" && \
	  echo "Demo board in $$dir" && cd "$$dir" && $(CURDIR)/$(BUILD)/kestrix door.cfg LOCAL

# The benchmark suite at full size: every figure against its peer in one table
# (a benchmark, not a test; `make test` runs it on small boards).
bench: deps
	@BUILD=$(abspath $(BUILD)) sh bench/run

# Installs the programs under $(PREFIX)/bin and the scripts, demo board and
# documentation under $(PREFIX)/share (DESTDIR is honoured for packaging).
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
