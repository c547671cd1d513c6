import os
import subprocess
import sys

import pytest

# Set by tools/run-sanitized: the module is built with AddressSanitizer, whose
# shadow memory takes terabytes of address space and whose quarantine keeps
# freed memory mapped for a while.
SANITIZED = os.environ.get("QUILLMATCH_SANITIZED") == "1"


def pytest_addoption(parser):
    parser.addoption(
        "--exit-runs",
        type=int,
        default=3,
        help="fresh interpreters per case in test_exit_inside_calls.py (default 3)",
    )


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "unsanitized: needs a build without AddressSanitizer (it limits the address space)"
    )


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    skip = pytest.mark.skip(reason="address-space limits cannot work under AddressSanitizer")
    for item in items:
        if item.get_closest_marker("unsanitized"):
            item.add_marker(skip)


@pytest.fixture(scope="session")
def sanitized():
    """True under AddressSanitizer, where memory figures measure the sanitizer."""
    return SANITIZED


@pytest.fixture(scope="session")
def testing():
    """The fault-injection module, built only with QUILLMATCH_TESTING=ON.

    Tests that need it are skipped when it is missing, unless
    QUILLMATCH_REQUIRE_TESTING=1 says that this run must exercise them.
    """
    try:
        import _quillmatch_testing
    except ImportError as error:
        if os.environ.get("QUILLMATCH_REQUIRE_TESTING") == "1":
            pytest.fail(
                "QUILLMATCH_REQUIRE_TESTING=1 but _quillmatch_testing cannot be imported "
                f"({error}); install with -Ccmake.define.QUILLMATCH_TESTING=ON"
            )
        pytest.skip("_quillmatch_testing is not built (QUILLMATCH_TESTING=OFF)")
    return _quillmatch_testing


@pytest.fixture
def run_python():
    """Runs a snippet in a fresh interpreter and returns the CompletedProcess."""

    def run(code, timeout=120):
        return subprocess.run(
            [sys.executable, "-c", code],
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    return run
