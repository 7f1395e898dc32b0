# Front door of the project: `make test` installs, builds and runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

DEB_PACKAGES := build-essential cmake ninja-build git pkg-config \
	libyaml-cpp-dev libhdf5-dev libaec-dev zlib1g-dev \
	libopenblas-serial-dev libfmt-dev \
	googletest libgtest-dev libgmock-dev libbenchmark-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build test run bench clean

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	else \
	  echo "All packages present."; \
	fi

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j 4

# Solves the bundled example, a conducting sphere at 1 V in air, and
# evaluates its field at a few points.
run: deps build
	@mkdir -p $(BUILD_DIR)/run
	$(BUILD_DIR)/apps/selvane/selvane -i examples/sphere/sphere.mesh -s examples/sphere/sphere.yaml -o $(BUILD_DIR)/run/sphere
	@echo "Result file: $(BUILD_DIR)/run/sphere.vtkhdf (open it in ParaView; see README.md)"
	$(BUILD_DIR)/apps/selvane.post/selvane.post -i $(BUILD_DIR)/run/sphere.vtkhdf -p examples/sphere/points.xyz -s examples/sphere/sphere.yaml -o $(BUILD_DIR)/run/field
	@echo "Field at the points of examples/sphere/points.xyz, $(BUILD_DIR)/run/field.csv (EFieldX/Y/Z are grad(phi) = -E):"
	@cat $(BUILD_DIR)/run/field.csv

bench: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSELVANE_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	bench/bench_selvane.sh $(BUILD_DIR)
	bench/bench_post.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
