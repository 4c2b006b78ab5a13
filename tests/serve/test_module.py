"""pck serve's HTTP engine is a module of its own: the other commands run without cpp-httplib and
the libraries it needs (libssl, brotli) loaded, and a module that cannot be loaded makes serve
fail with a diagnostic and exit 2."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import PCK

MODULE = os.environ.get("PCK_HTTPMODULE", "")
ENGINE = re.compile(r"libcpp-httplib|libssl|libbrotli|httpserver\.so")


def loaded(arguments, tmp_path, serving=False):
    """The libraries the loader reads while pck runs with arguments (glibc's LD_DEBUG)."""
    log = tmp_path / "loader"
    environment = dict(os.environ, LD_DEBUG="files", LD_DEBUG_OUTPUT=str(log))
    process = subprocess.Popen([PCK, *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, env=environment)
    if serving:
        assert process.stdout.readline().startswith("pck serve: http://")
        process.terminate()
    process.communicate(timeout=30)
    text = "".join(path.read_text() for path in tmp_path.glob("loader.*"))
    return re.findall(r"file=(\S+)", text)


@pytest.mark.parametrize("arguments,serving", [
    (["--version"], False),
    (["list", "SAMPLE"], False),
    (["test", "SAMPLE"], False),
    (["serve", "SAMPLE"], True),
])
def test_only_serve_loads_the_engine(sample, tmp_path, arguments, serving):
    files = loaded([str(sample) if word == "SAMPLE" else word for word in arguments], tmp_path,
                   serving)
    assert files, "the loader said nothing: LD_DEBUG not honoured"
    engine = [name for name in files if ENGINE.search(name)]
    if serving:
        assert any("libcpp-httplib" in name for name in engine), files
    else:
        assert engine == [], engine


def sharedobject():
    """A shared object without the entry point: the zlib that pck itself loads."""
    out = subprocess.run(["ldd", PCK], capture_output=True, text=True, check=True).stdout
    return re.search(r"libz\.so\.1 => (\S+)", out).group(1)


@pytest.mark.skipif(not MODULE, reason="PCK_HTTPMODULE names no module")
@pytest.mark.parametrize("module,why", [
    (None, "No such file or directory"),
    (b"not a shared object", "invalid ELF header|file too short"),
    (sharedobject, "it has no pckx_httpmodule"),
])
def test_serve_without_its_module(sample, tmp_path, module, why):
    # A copy of pck in a tree of its own, where the module is missing or not ours.
    program = tmp_path / "bin" / "pck"
    program.parent.mkdir()
    shutil.copy(PCK, program)
    place = (program.parent / os.path.relpath(MODULE, os.path.dirname(PCK))).resolve()
    if module is not None:
        place.parent.mkdir(parents=True)
        if callable(module):
            shutil.copy(module(), place)
        else:
            place.write_bytes(module)
    run = subprocess.run([str(program), "serve", str(sample)], capture_output=True, text=True,
                         timeout=30)
    assert run.returncode == 2, run.stderr
    assert run.stdout == ""
    assert run.stderr.startswith(f"pck: cannot load the HTTP server's module {place}: "), run.stderr
    assert re.search(why, run.stderr), run.stderr
