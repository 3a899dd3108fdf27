BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
# Where `make install` puts Talvex: for you alone, without root.
PREFIX ?= $(HOME)/.local

.PHONY: deps program-deps configure build program test test-sanitize run install uninstall clean

deps:
	@bash scripts/install-deps program desktop tests

# The program's packages, and the private headless desktop's when there is no
# display to run it on.
program-deps:
	@bash scripts/install-deps program $$([ -n "$${DISPLAY:-}" ] || echo desktop)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DTALVEX_BUILD_TESTS=ON

build: configure
	@cmake --build $(BUILD) --parallel $(JOBS)

# Every test runs inside a private headless desktop (Xvfb, openbox, D-Bus,
# accessibility bus); unit tests still use the offscreen platform.
test: build
	@scripts/desktop-session sh -c 'cd $(BUILD) && ctest --output-on-failure --parallel $(JOBS)'

# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a folder of their own (which builds neither the desktop tests nor the
# benchmarks). A leak, like any other finding, fails the test that made it.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DTALVEX_SANITIZE=ON -DTALVEX_BUILD_TESTS=ON
	@cmake --build $(SANITIZE_BUILD) --parallel $(JOBS)
	@ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1 \
	 UBSAN_OPTIONS=print_stacktrace=1 \
	 scripts/desktop-session sh -c 'cd $(SANITIZE_BUILD) && ctest --output-on-failure --parallel $(JOBS) -LE desktop'

# The program alone: the tests and benchmarks are left to `make test`.
program: program-deps
	@cmake -S . -B $(BUILD) -G Ninja
	@cmake --build $(BUILD) --parallel $(JOBS) --target talvex

# Starts Talvex on your desktop; without a display (a server, CI) it runs in
# the private headless desktop of scripts/desktop-session instead.
run: program
	@if [ -n "$${DISPLAY:-}" ]; then $(BUILD)/src/talvex; \
	 else echo "No display: Talvex runs in a private headless desktop (Xvfb), with no window to see and no microphone or sound server."; \
	 scripts/desktop-session $(BUILD)/src/talvex; fi

# Installs Talvex as a desktop program: the program in $(PREFIX)/bin, its entry
# in the application menu and its icon, then refreshes the desktop's caches.
install: program
	@scripts/install-talvex install "$(BUILD)" "$(PREFIX)"

# Removes exactly what `make install` put into $(PREFIX).
uninstall:
	@scripts/install-talvex uninstall "$(PREFIX)"

clean:
	@rm -rf $(BUILD) $(SANITIZE_BUILD)
