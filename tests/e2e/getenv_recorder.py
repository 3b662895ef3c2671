# The getenv recorder of the library-reads test, run by gdb (`gdb -batch -x getenv_recorder.py --args
# program ...`): a breakpoint on the C library's getenv itself, so every name the program asks for is seen,
# by its own code, by a library it links, or by the C library inside itself (TZ in tzset, the locale's LC_*
# names, the resolver's RES_OPTIONS), which no preloaded logger can see. Each name is appended, one per line,
# to the file named by VELK_GETENV_RECORD; the program is never stopped for it. gdb then ends with the
# program's exit status (128 + the signal that ended it).
import os

import gdb

record = open(os.environ["VELK_GETENV_RECORD"], "a", buffering=1)
# The register of a call's first argument; on an architecture not listed the recorder stops with a KeyError
# rather than record what another register holds.
FIRST_ARGUMENT = {"i386:x86-64": "$rdi", "aarch64": "$x0"}[gdb.selected_inferior().architecture().name()]


class GetenvCall(gdb.Breakpoint):
    def stop(self):
        record.write(gdb.parse_and_eval("(const char*)" + FIRST_ARGUMENT).string() + "\n")
        return False


for setting in ("pagination off", "confirm off", "breakpoint pending on", "print thread-events off",
                "print inferior-events off"):
    gdb.execute("set " + setting)
# The program's own signals (a closed peer, a child's end) are its to handle; a stop request is seen first.
gdb.execute("handle all nostop noprint pass")
gdb.execute("handle SIGTERM SIGINT stop noprint pass")
call = GetenvCall("getenv", internal=True)

gdb.execute("run")
while gdb.selected_inferior().pid:
    # Asked to stop: its end is not recorded, since a call in a thread that the end removes while the
    # debugger handles it would end the run with the debugger's error instead of the program's status.
    call.enabled = False
    gdb.execute("continue")
code = gdb.parse_and_eval("$_exitcode")
gdb.execute("quit %d" % (int(code) if code.type.code != gdb.TYPE_CODE_VOID
                         else 128 + int(gdb.parse_and_eval("$_exitsignal"))))
