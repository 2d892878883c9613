# ravelin: the two set-up commands are `make run` and `make test`; both install what is
# missing and build first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CONF ?= configs

.PHONY: deps configure build run test test-asan test-tsan fuzz fuzz-build bench bench-micro soak \
	format lint deb \
	deb-systemd-test clean

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/cmd/ravelin/ravelin -conf $(CONF)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite under the sanitizers, each in a build directory of its own. A report
# fails the test that made it.
TSAN_OPTIONS_BASE = halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=$(TSAN_OPTIONS_BASE)

test-asan: deps
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVELIN_SANITIZE=address
	cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	cd $(BUILD_DIR)-asan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

# Debian's libgrpc, libgrpc++, libgpr and Abseil are built without ThreadSanitizer, so their
# synchronisation is invisible to it. The tests that carry gRPC calls (the test binaries
# labelled grpc, and the end-to-end cases that call the agent over gRPC or open a connection
# that grpc++ takes) therefore run in a
# pass of their own, in which the sanitizer ignores the accesses made inside those libraries
# (ignore_noninstrumented_modules); our reactors mark the order that grpc++ gives their
# reactions (pkg/transport/grpc/handoff.h), and scripts/tsan.supp names grpc++'s own header
# code (the TLS cases also run through Debian's OpenSSL, likewise not built with it). Every
# other test runs without that option, so that nothing of theirs is ignored. One
# end-to-end case is left out: it bounds the agent's CPU while it has no descriptors, and the
# sanitizer's own cost is above that bound.
TSAN_GRPC_E2E_ONLY = LifecycleTest\.RequestOutlastingTheStopDeadlineEndsWithTwo|AllowListTest\.RefusalReachesGrpcClientsWithStatusTwo|SecurityTest\.(RealClientsOverMutualTlsAndTokens|TheConfiguredMessageLimitHolds|TheHeaderBlockLimitAndNoCompressionHold)|StateRollbackTest\.(AppliedDefinitionsAreAnsweredAlsoAfterARestart|FailedReloadPutsThePreviousFileBack)|HealthCheckTest\.OverGrpc|ValidateOnlyTest\.OverGrpc|MetricsTest\.CountsTheRequestsAndPrometheusScrapesThem|ReadinessTest\.ReadyOnceBothPortsServeAndStoppingOnTheSignal
TSAN_GRPC_E2E = ^(GrpcTest\.|HostileClientTest\.|($(TSAN_GRPC_E2E_ONLY))$$)
TSAN_TOO_SLOW = ^HostileClientTest\.HalfOpenConnectionsAndNoDescriptorsLeft$$

test-tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVELIN_SANITIZE=thread
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS)
	cd $(BUILD_DIR)-tsan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) -LE grpc -E '$(TSAN_GRPC_E2E)'
	cd $(BUILD_DIR)-tsan && $(SAN_ENV) TSAN_OPTIONS=$(TSAN_OPTIONS_BASE):ignore_noninstrumented_modules=1 \
		ctest --output-on-failure -j $(JOBS) -L grpc
	cd $(BUILD_DIR)-tsan && $(SAN_ENV) TSAN_OPTIONS=$(TSAN_OPTIONS_BASE):ignore_noninstrumented_modules=1 \
		ctest --output-on-failure -j $(JOBS) -R '$(TSAN_GRPC_E2E)' -E '$(TSAN_TOO_SLOW)'

# Every fuzz target under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer, each
# for FUZZ_SECONDS, in a clang build of its own. A target's run starts from its committed
# corpus (fuzz/corpus/NAME) and keeps what it finds in FUZZ_DIR/corpus/NAME; a crash leaves
# its input in FUZZ_DIR/artifacts/NAME and stops. The fuzzers run under FUZZ_NICE, so that
# they yield the processor to everything else on the machine.
FUZZ_DIR ?= $(BUILD_DIR)-fuzz
FUZZ_SECONDS ?= 60
FUZZ_NICE ?= nice -n 19
FUZZ_TARGETS = json yaml xml form config flag netaddr tracing http render
# clang 16 knows C++23 as c++2b (CMake passes it), and needs the <expected> work-around of
# TIDY_ARGS; fuzzer-no-link adds libFuzzer's coverage counters to every library.
FUZZ_CXXFLAGS = -U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link

fuzz-build:
	@bash scripts/install-deps.sh
	@bash scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS="$(FUZZ_CXXFLAGS)" \
		-DRAVELIN_SANITIZE=address -DRAVELIN_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
		mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/artifacts/$$t && \
		echo "fuzz: $$t for $(FUZZ_SECONDS) s" && \
		$(FUZZ_NICE) $(FUZZ_DIR)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=25 -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_DIR)/artifacts/$$t/ \
			$$(test -f fuzz/dict/$$t.dict && echo -dict=fuzz/dict/$$t.dict) \
			$(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# The agent beside its anchors under the same loads, one table per machine size (servers on 1
# CPU, on 4 and on half the machine where it has them, the whole machine with default sizing)
# and one of the features switched on, with SOAK_SECONDS of mixed load on the one-CPU agent
# (bench/README.md): about 32 minutes on 15 CPUs, 22 on 2. QUICK=1 runs every load once for a
# second and a 10 s soak, a few minutes: it checks the run end to end, its figures mean nothing.
# The tables are also left in $(BUILD_DIR)/bench/results.md.
SOAK_SECONDS ?= 600
BENCH_ARGS = $(if $(QUICK),--quick,--soak-seconds $(SOAK_SECONDS))
bench: build
	@bash scripts/install-deps.sh bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	/usr/bin/python3 bench/bench.py --build $(BUILD_DIR) $(BENCH_ARGS) \
	  --out $(BUILD_DIR)/bench/results.md

# The Google Benchmark binaries of bench/ (codec, log line, render).
bench-micro: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	bash bench/run.sh $(BUILD_DIR)

# A mixed load on one agent for SOAK_SECONDS (default 600): failed requests, crashes, the
# memory trend and descriptors (tests/soak/soak.sh). Not part of `make test`.
soak: build
	nice bash tests/soak/soak.sh $(BUILD_DIR)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

# clang-tidy 16 knows C++23 only as c++2b, and its __cpp_concepts is below the level at which
# libstdc++ 12 declares std::expected, although it supports all that <expected> uses.
TIDY_ARGS = --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
	--extra-arg=-D__cpp_concepts=202002L

lint: build
	@bash scripts/install-deps.sh lint
	git ls-files '*.cc' | grep -v '_test.cc$$' | xargs clang-tidy-16 -p $(BUILD_DIR) --quiet $(TIDY_ARGS)

# The Debian package ravelin_VERSION_ARCH.deb in this directory, built from a copy of the
# tree under $(BUILD_DIR)/deb and checked by lintian (debian/make-deb.sh).
deb: deps
	@bash scripts/install-deps.sh deb
	bash debian/make-deb.sh $(BUILD_DIR)/deb .

# The newest package of `make deb` under a real systemd, in a container booted from a minimal
# Debian 12 (root, and the Debian mirror to make the container): tests/e2e/deb_systemd_test.sh.
deb-systemd-test: deb
	bash tests/e2e/deb_systemd_test.sh "$$(ls -t ravelin_*.deb | head -1)" $(BUILD_DIR)/deb-systemd

clean:
	rm -rf $(BUILD_DIR)
