#pragma once
// The Python anchor of the HTTP benchmark: the FastAPI-style setup the node's frame is compared with
// (uvicorn with 4 worker processes, uvloop and httptools, an async handler answering a small JSON body),
// run as a child process group on a free loopback port for as long as the object lives. Needs python3
// with fastapi, uvicorn, uvloop and httptools (Debian's python3-fastapi, python3-uvicorn,
// python3-uvloop, python3-httptools); without them it does not start and says why.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/node_process.h"

extern char** environ;

namespace bench_http {

class PythonHttpAnchor {
  public:
    explicit PythonHttpAnchor(const std::filesystem::path& dir) {
        const std::string python = find_python();
        if (python.empty()) {
            note_ = "python3 with fastapi, uvicorn, uvloop and httptools not found";
            return;
        }
        std::ofstream(dir / "anchor_app.py") << "from fastapi import FastAPI\n"
                                                "app = FastAPI()\n"
                                                "@app.get('/health')\n"
                                                "async def health():\n"
                                                "    return {'status': 'ok'}\n";
        port_ = tests::e2e::free_loopback_port();
        pid_ = spawn({python, "-m", "uvicorn", "--app-dir", dir.string(), "anchor_app:app", "--host",
                      "127.0.0.1", "--port", std::to_string(port_), "--workers", "4", "--loop", "uvloop",
                      "--http", "httptools", "--no-access-log", "--log-level", "warning"},
                     true);
        if (pid_ <= 0) {
            note_ = "uvicorn could not start";
            return;
        }
        if (!tests::e2e::eventually([this] { return answers(); }, 30.0)) note_ = "uvicorn did not answer on its port";
    }
    ~PythonHttpAnchor() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(-pid_, SIGKILL);  // workers that outlived their supervisor
        ::waitpid(pid_, &status, WNOHANG);
    }
    PythonHttpAnchor(const PythonHttpAnchor&) = delete;
    PythonHttpAnchor& operator=(const PythonHttpAnchor&) = delete;

    bool ready() const { return note_.empty(); }
    const std::string& note() const { return note_; }  // why it is not ready
    uint16_t port() const { return port_; }

  private:
    // The child, in a process group of its own when `own_group` (uvicorn's workers join it).
    static pid_t spawn(const std::vector<std::string>& args, bool own_group) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (own_group) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        return rc == 0 ? pid : -1;
    }

    // The first python3 that has every module the setup needs: the one on the path, then Debian's.
    static std::string find_python() {
        for (const char* candidate : {"python3", "/usr/bin/python3"}) {
            const pid_t pid = spawn({candidate, "-c", "import fastapi, uvicorn, uvloop, httptools"}, false);
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return candidate;
        }
        return "";
    }

    // One GET /health answered 200.
    bool answers() const {
        const std::string get = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        return tests::e2e::http_exchange(port_, get, 2.0).status == 200;
    }

    std::string note_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace bench_http
