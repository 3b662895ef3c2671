/*
 * Holds the command fragments that the adapter refuses to run, built once on the first call and
 * returned by reference from then on.
 */
#include <string>
#include <vector>

#include "pipeline/brain/cognition/os_adapter.h"

namespace pipeline::brain::cognition {

const std::vector<std::string>& OSAdapter::blocked_commands() {
    static const std::vector<std::string> list = {
        "mkfs",  "rm -rf /",       "dd if=", "sudo mkfs", ":(){ :|:& };:", "shutdown", "sudo dd",
        "reboot", "chmod -R 777 /", "init 0", "sudo rm",   "rm -rf ~",      "halt"};
    return list;
}

}  // namespace pipeline::brain::cognition
