"""Where the tests find the built programs and the held files: the build
passes them in the environment (see python/CMakeLists.txt)."""

import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("FERRY_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SAMPLE_HDP = SOURCE / "examples" / "sample.hdp"
HDP_CORPUS = sorted((SOURCE / "fuzz" / "corpus" / "hdp_reader").iterdir())
DATA_CORPUS = sorted((SOURCE / "fuzz" / "corpus" / "data_file_reader").iterdir())
VALID_HDP = [SAMPLE_HDP, *(p for p in HDP_CORPUS if p.name.startswith("valid"))]


def run_ferrycvt(*args):
    return subprocess.run([os.environ["FERRYCVT"], *map(str, args)], capture_output=True,
                          text=True, errors="replace")


@pytest.fixture
def sample_dat(tmp_path):
    """The bundled sample, converted by ferrycvt."""
    out = tmp_path / "sample.dat"
    assert run_ferrycvt(SAMPLE_HDP, out).returncode == 0
    return out
