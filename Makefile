# Thin wrapper around the CMake presets, for the README's two commands.
#   make run                           build, then mirror the bundled demo site from a local server (offline)
#   make run  CONFIG="a.cfg b.cfg"     build, then start the program on those configuration files
#   make test                          build and run every test, normal and sanitizer builds
#   make bench-peers [PEERS="--quick"]  whole mirrors beside Wget, wget2 and HTTrack (many minutes;
#                                      PEERS="--tls" over https too, "--resolver slow none" name servers,
#                                      "--pages 2000 8000 50000" the large site, "--cpus 0,1" two CPUs)
#   make fuzz [FUZZ_SECONDS=60]        build the parsers' libFuzzer targets (clang) and run each that long

PACKAGES := g++ cmake ninja-build pkg-config libncurses-dev libssl-dev ca-certificates libgtest-dev libgmock-dev
# The real web server that the end-to-end tests start on a loopback port,
# the browser that opens the mirror they make, and the interpreter of the
# include check (tools/layer_check.py).
TEST_PACKAGES := nginx chromium python3
# Where the browser check keeps its Playwright driver, at the version that
# its package-lock.json pins; Node.js and npm come with the machine.
BROWSER_DIR := tests/browser
BENCH_PACKAGES := libbenchmark-dev
# clang with libFuzzer and the sanitizers' runtime, and llvm-symbolizer for
# readable reports. Only `make fuzz` needs them: the corpus check of
# `make test` is built with g++.
FUZZ_PACKAGES := clang libclang-rt-dev llvm
FUZZ_SECONDS ?= 60
# More libFuzzer flags for every target, e.g. FUZZ_OPTIONS="-workers=8 -jobs=8".
FUZZ_OPTIONS ?=
FUZZ_TARGETS = $(patsubst tests/fuzz/%_fuzz.cpp,%,$(wildcard tests/fuzz/*_fuzz.cpp))
CONFIG ?=
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

PEERS ?=

.PHONY: deps test-deps browser-deps bench-deps fuzz-deps run build test test-debug test-asan bench bench-peers fuzz clean

# Installs what is missing (as root), or prints the exact command and stops.
deps:
	@$(MAKE) --no-print-directory install-missing NEEDED="$(PACKAGES)"

test-deps: browser-deps
	@$(MAKE) --no-print-directory install-missing NEEDED="$(PACKAGES) $(TEST_PACKAGES)"

browser-deps: $(BROWSER_DIR)/node_modules/.package-lock.json

# npm ci writes node_modules/.package-lock.json once the tree is installed,
# so this runs again when node_modules is missing or older than the pins.
$(BROWSER_DIR)/node_modules/.package-lock.json: $(BROWSER_DIR)/package-lock.json $(BROWSER_DIR)/package.json
	@command -v npm >/dev/null || { echo "The browser test needs Node.js 20 or later with npm."; exit 1; }
	cd $(BROWSER_DIR) && npm ci --no-audit --no-fund --ignore-scripts

bench-deps:
	@$(MAKE) --no-print-directory install-missing NEEDED="$(PACKAGES) $(BENCH_PACKAGES)"

fuzz-deps:
	@$(MAKE) --no-print-directory install-missing NEEDED="$(PACKAGES) $(FUZZ_PACKAGES)"

.PHONY: install-missing
install-missing:
	@missing=""; for p in $(NEEDED); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing Debian packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Without CONFIG the demo: scripts/run-demo.sh serves examples/demo-site on
# loopback port 8765 (another when it is taken), mirrors it into ./demo-mirror
# and stops the server.
run: build
ifeq ($(strip $(CONFIG)),)
	bash scripts/run-demo.sh
else
	./build/release/quillmere $(CONFIG)
endif

test-debug: test-deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug

test-asan: test-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan

test: test-debug test-asan

bench: bench-deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/quillmere_bench

# The release binary against the peers on generated sites and on a real one
# (Debian's Python manual, package python3.11-doc), served by
# nginx on loopback; bench/peers/run.py installs the peers when missing.
# The tables go to build/bench-peers/results.md (Quillmere's figures beside
# their targets among them), every run to results.json.
# PEERS="--tls" mirrors each size over https as well (a CA made at bench
# time); PEERS="--resolver system slow none" runs the Python manual with the
# machine's name server, a slow loopback one and none (as root);
# PEERS="--pages 2000 8000 50000" adds the large site (about 700 MB, made
# once; each mirror removed after its check); PEERS="--cpus 0,1" runs every
# tool on those two CPUs (nginx stays where make runs).
bench-peers: build
	python3 bench/peers/run.py --real python-manual --markdown build/bench-peers/results.md \
	  --json build/bench-peers/results.json $(PEERS)

# Each target for FUZZ_SECONDS, starting from its seed corpus in
# tests/fuzz/NAME/ (read only) and the inputs found by earlier runs in
# build/fuzz/corpus/NAME/; an input that breaks a property or trips a
# sanitizer is kept in build/fuzz/artifacts/ and stops the run.
fuzz: fuzz-deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@mkdir -p build/fuzz/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$t; \
	  echo "== $$t: $(FUZZ_SECONDS) s"; \
	  build/fuzz/tests/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/artifacts/$$t- $(FUZZ_OPTIONS) build/fuzz/corpus/$$t tests/fuzz/$$t || exit 1; \
	done

clean:
	rm -rf build

# The program and its manual page under PREFIX (default /usr/local).
.PHONY: install
install: build
	cmake --install build/release --prefix "$(PREFIX)"
