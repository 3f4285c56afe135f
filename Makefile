# Thin wrapper around the CMake presets, for the README's two commands.
#   make run  [CONFIG="a.cfg b.cfg"]   build a release binary and start it
#   make test                          build and run every test, normal and sanitizer builds
#   make bench-peers [PEERS="--quick"]  whole mirrors beside Wget, wget2 and HTTrack (many minutes)

PACKAGES := g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev
# The real web server that the end-to-end tests start on a loopback port.
TEST_PACKAGES := nginx
BENCH_PACKAGES := libbenchmark-dev
CONFIG ?=
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

PEERS ?=

.PHONY: deps test-deps bench-deps run build test test-debug test-asan bench bench-peers clean

# Installs what is missing (as root), or prints the exact command and stops.
deps:
	@$(MAKE) --no-print-directory install-missing NEEDED="$(PACKAGES)"

test-deps:
	@$(MAKE) --no-print-directory install-missing NEEDED="$(PACKAGES) $(TEST_PACKAGES)"

bench-deps:
	@$(MAKE) --no-print-directory install-missing NEEDED="$(PACKAGES) $(BENCH_PACKAGES)"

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

run: build
	./build/release/quillmere $(CONFIG)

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

# The release binary against the peers on one generated site, served by
# nginx on loopback; bench/peers/run.py installs the peers when missing.
# The table goes to build/bench-peers/results.md, every run to results.json.
bench-peers: build
	python3 bench/peers/run.py --markdown build/bench-peers/results.md \
	  --json build/bench-peers/results.json $(PEERS)

clean:
	rm -rf build

# The program and its manual page under PREFIX (default /usr/local).
.PHONY: install
install: build
	cmake --install build/release --prefix "$(PREFIX)"
