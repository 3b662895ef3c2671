# The getenv recorder of the library-reads test, loaded into gdb (`gdb -x`): a breakpoint on the C
# library's getenv itself, so every name the program asks for is seen, by its own code, by a library it
# links, or by the C library inside itself (TZ in tzset, the locale's LC_* names, the resolver's RES_OPTIONS),
# which no preloaded logger can see. Each name is appended, one per line, to the file named by
# VELK_GETENV_RECORD; the program is never stopped.
import os

import gdb

record = open(os.environ["VELK_GETENV_RECORD"], "a", buffering=1)
FIRST_ARGUMENT = {"aarch64": "$x0"}.get(gdb.selected_inferior().architecture().name(), "$rdi")


class GetenvCall(gdb.Breakpoint):
    def stop(self):
        record.write(gdb.parse_and_eval("(const char*)" + FIRST_ARGUMENT).string() + "\n")
        return False


for setting in ("pagination off", "confirm off", "breakpoint pending on",
                "print thread-events off", "print inferior-events off"):
    gdb.execute("set " + setting)
# The program's own signals (its stop request, a closed peer) are its to handle.
gdb.execute("handle all nostop noprint pass")
GetenvCall("getenv", internal=True)
