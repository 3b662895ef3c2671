// The pytest plugin a test run loads (`-p`): it reports, one line each on the run's error output, which
// test file is being imported and which test runs, every failure with the test's own line and the frame
// that raised it, and the processes a test started that outlived the tests (they are ended). Before the
// run's own bound it dumps where every thread stands and ends the run, so a module that loops at import
// or a test that never returns is named by its file and line.
#include <string>

#include "pipeline/modules/build/test_generator_internal.h"

namespace pipeline::modules::build::test_detail {

// Hands out the Python plugin's text as one constant string, built on the first call and shared by
// later ones. Inside the script, settings are read from the environment at import, and the hooks
// report through `_say`, which writes a marker and a JSON object on a copy of the error output
// taken before pytest captures it. `pytest_runtest_protocol` snapshots the child processes before
// a test and credits new live ones to it in `_started_by`; `pytest_sessionfinish` reads that map
// to name the test behind each leftover process. The text must not contain the raw string's
// closing delimiter, or the literal would end early.
const std::string& pytest_plugin_source() {
    static const std::string source =
        R"PY("""The pipeline's report of a pytest run (written by the pipeline; not the project's code)."""
import ctypes
import faulthandler
import json
import os
import signal
import time
import traceback

import pytest

# The report goes to the run's error output as it was before pytest captures it.
_OUT = os.fdopen(os.dup(2), "w", buffering=1, encoding="utf-8", errors="replace")
_ROOT = os.path.abspath(os.environ.get("PIPELINE_TEST_ROOT") or os.getcwd())
_MARK = "@@pipeline-test "


def _say(**event):
    _OUT.write(_MARK + json.dumps(event) + "\n")
    _OUT.flush()


def _rel(path):
    path = os.path.abspath(str(path))
    rel = os.path.relpath(path, _ROOT)
    return path if rel.startswith("..") else rel


def _own(path):
    # A frame of no file on disk ("<frozen os>", "<string>") is no code of the project's.
    if not os.path.isfile(str(path)):
        return False
    rel = _rel(path)
    parts = rel.split(os.sep)
    return not os.path.isabs(rel) and not ({"site-packages", "dist-packages", ".venv", "venv"} & set(parts))


_bound = float(os.environ.get("PIPELINE_TEST_DUMP_S") or 0)
if _bound > 0:
    faulthandler.dump_traceback_later(_bound, exit=True, file=_OUT)

# Orphans of the tests' processes come back to this one, so none of them is lost from sight.
try:
    ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)
except Exception:
    pass


def _children():
    kids = set()
    try:
        for tid in os.listdir("/proc/self/task"):
            with open("/proc/self/task/%s/children" % tid) as f:
                kids.update(int(p) for p in f.read().split())
    except OSError:
        pass
    return kids


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return ""


_before = set()
_started_by = {}


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    module = isinstance(collector, pytest.Module)
    if module:
        _say(collecting=_rel(collector.path))
    yield
    if module:
        _say(collected=_rel(collector.path))


# A test that writes this much into the project is named. Installed packages and the repository are not
# looked through: they are the tools' to write.
_WRITE_BOUND = int(float(os.environ.get("PIPELINE_TEST_WRITE_MB") or 100) * (1 << 20))
_NOT_LOOKED = {".git", "node_modules", ".venv", "venv", "__pycache__"}


def _written_since(start):
    total, biggest = 0, ("", 0)
    for folder, dirs, files in os.walk(_ROOT):
        dirs[:] = [d for d in dirs if d not in _NOT_LOOKED]
        for name in files:
            try:
                st = os.lstat(os.path.join(folder, name))
            except OSError:
                continue
            if st.st_mtime >= start:
                total += st.st_blocks * 512
                if st.st_size > biggest[1]:
                    biggest = (_rel(os.path.join(folder, name)), st.st_size)
    return total, biggest[0]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    global _before
    test = item.nodeid
    _before = _children()
    start = time.time() - 0.05
    _say(start=test)
    yield
    for pid in _children() - _before:
        if pid not in _started_by and _alive(pid):
            _started_by[pid] = test
    total, biggest = _written_since(start)
    if total >= _WRITE_BOUND:
        _say(wrote={"test": test, "bytes": total, "file": biggest})
    _say(end=test)


def pytest_runtest_logreport(report):
    if report.when == "call" and report.passed:
        _say(passed=report.nodeid)


def _message(exc):
    # pytest's own assertion text ("assert -1 == 3") says it all.
    said = str(exc).strip().splitlines()
    if isinstance(exc, AssertionError) and said and said[0].startswith("assert "):
        return said[0]
    lines = [l for l in "".join(traceback.format_exception_only(type(exc), exc)).splitlines() if l.strip()]
    if not lines:
        return type(exc).__name__
    return (lines[-1] if isinstance(exc, SyntaxError) else lines[0]).strip()


def pytest_exception_interact(node, call, report):
    if call.excinfo is None:
        return
    exc = call.excinfo.value
    # A module that does not import is pytest's own error raised from the real one.
    while type(exc).__name__ == "CollectError" and exc.__cause__ is not None:
        exc = exc.__cause__
    places = [(f.filename, f.lineno or 0) for f in traceback.extract_tb(exc.__traceback__)]
    if isinstance(exc, SyntaxError) and exc.filename:
        places.append((exc.filename, exc.lineno or 0))
    file = _rel(node.path)
    own = [p for p in places if _rel(p[0]) == file]
    line = own[-1][1] if own else 0
    if not line and hasattr(node, "reportinfo"):
        try:
            line = (node.reportinfo()[1] or 0) + 1
        except Exception:
            line = 0
    inside = [p for p in places if _own(p[0])]
    raised = inside[-1] if inside else None
    _say(failure={"test": node.nodeid, "file": file, "line": line,
                  "raised": "%s:%d" % (_rel(raised[0]), raised[1]) if raised else "", "message": _message(exc)})


def pytest_sessionfinish(session, exitstatus):
    for _ in range(10):
        live = [pid for pid in sorted(_children()) if _alive(pid)]
        for pid in sorted(_children()):
            if pid not in live:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except OSError:
                    pass
        if not live:
            return
        for pid in live:
            command = _command(pid)
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass
            _say(left={"test": _started_by.get(pid, ""), "pid": pid, "command": command})
)PY";
    // The reference stays valid after the call because the string is static. In the script, the
    // end-of-session sweep repeats up to ten times, since killing a process can hand its own
    // children to this one; each command line is read before the kill, as it is gone afterwards.
    // The write bound defaults to 100 * 2^20 = 104857600 bytes and is compared with allocated
    // blocks, so a sparse file counts only for what it occupies. When no traceback frame lies in
    // the test's file, the line comes from `reportinfo`, which counts from zero: 11 is reported as
    // 12. An unset or zero dump time arms no timer.
    return source;
}

}  // namespace pipeline::modules::build::test_detail
