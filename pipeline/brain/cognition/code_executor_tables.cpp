/*
 * Holds the fixed list of text fragments that restricted mode looks for in a program before
 * starting it.
 */
#include <array>
#include <string_view>

#include "pipeline/brain/cognition/code_executor.h"

namespace pipeline::brain::cognition {

std::span<const std::string_view> CodeExecutor::blocked_patterns() {
    using namespace std::string_view_literals;
    // Static storage keeps the array alive after the call; the returned span only points at it and
    // owns nothing.
    static constexpr std::array kPatterns{
        "import os"sv,       "import sys"sv,    "import subprocess"sv, "import socket"sv,
        "import http"sv,     "import urllib"sv, "import requests"sv,   "import shutil"sv,
        "__import__"sv,      "eval("sv,         "exec("sv,             "open('/etc"sv,
        "open('/usr"sv,      "rm -"sv,          "rmdir"sv,             "shutil.rmtree"sv,
    };
    return kPatterns;
}

}  // namespace pipeline::brain::cognition
