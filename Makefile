# The README's commands are `make run`, `make test` and `make install`; each installs what is
# missing first.
#   make run        set up, build the local variant, start it on the local stand-in of the service
#                   (under xvfb-run, with a private session bus and keyring, without a display),
#                   with its own desktop entry as the handler of velmari: links while it runs
#   make test       set up, build with AddressSanitizer/UBSan, run every test suite and ESLint over
#                   the JavaScript and Vue sources (eslint.config.js)
#   make bench      set up, build optimised, run every benchmark as a ratio against its anchor
#   make check-fast build and run the tests without the set-up and without tests labelled slow
#   make install    build optimised and install the application folder in ~/.local/opt/velmari
#                   (INSTALL_DIR=...), with its desktop entry and the velmari: link handler
#   make release    build optimised and write the signed release archive and its manifest entry
#                   into dist/ (MINISIGN_KEY=<secret key file>, RELEASE_BASE_URL=<where it is served>)
SHELL := /bin/bash
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && echo 4 || echo $$n)
ASAN_DIR := build/asan
RELEASE_DIR := build/release
CMAKE_GEN := -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
# A compiler cache, where installed, keyed on paths relative to the checkout so that several
# checkouts of the project share their objects.
ifneq ($(shell command -v ccache 2>/dev/null),)
CMAKE_GEN += -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
endif
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: run test bench check-fast setup build-asan build-release ctest jstest install release

setup:
	@bash scripts/setup.sh

$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELMARI_SANITIZE=ON \
	  -DVELMARI_BUILD_BENCHMARKS=OFF

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release

build-asan: $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)

build-release: $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

ctest:
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

jstest:
	npm run lint
	npm test

test: setup build-asan
	$(MAKE) --no-print-directory ctest
	$(MAKE) --no-print-directory jstest

check-fast: build-asan
	$(MAKE) --no-print-directory ctest CTEST_ARGS="-LE slow"
	$(MAKE) --no-print-directory jstest

run: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target velmari-local
	@bash scripts/run-local.sh $(RELEASE_DIR)/velmari-local

bench: setup build-release
	python3 scripts/bench.py $(RELEASE_DIR)/bench

VERSION := $(shell node -p "require('./config/release.json').version")
IDENTIFIER := $(shell node -p "require('./config/release.json').identifier")
INSTALL_DIR ?= $(HOME)/.local/opt/velmari
RELEASE_OUT ?= dist
RELEASE_BASE_URL ?= https://hub.velmari.app/storage/v1/object/public/desktop-releases/releases/$(VERSION)

install: setup build-release
	bash scripts/app-folder.sh install $(RELEASE_DIR)/velmari "$(INSTALL_DIR)" $(IDENTIFIER)

release: setup build-release
	@test -n "$(MINISIGN_KEY)" || { echo "make release: MINISIGN_KEY=<minisign secret key file> is required"; exit 2; }
	bash scripts/app-folder.sh release $(RELEASE_DIR)/velmari "$(RELEASE_OUT)" $(VERSION) "$(MINISIGN_KEY)" "$(RELEASE_BASE_URL)"
