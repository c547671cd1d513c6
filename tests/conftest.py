import os
import subprocess
import sys

import pytest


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
