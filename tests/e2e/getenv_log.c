/* A getenv logger for tests: preloaded (LD_PRELOAD) into a program, it appends the name of every variable
 * the program or a library in it asks getenv or secure_getenv for, one per line, to the file named by
 * VELK_GETENV_LOG, then answers as the C library would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

typedef char* (*getenv_fn)(const char*);

static void log_name(const char* name) {
    static getenv_fn real;
    if (!real) real = (getenv_fn)dlsym(RTLD_NEXT, "getenv");
    const char* path = real ? real("VELK_GETENV_LOG") : 0;
    if (!path || !*path || !name) return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    /* One write per name, so that threads do not interleave their lines. */
    char line[512];
    size_t n = strlen(name);
    if (n > sizeof line - 2) n = sizeof line - 2;
    memcpy(line, name, n);
    line[n] = '\n';
    ssize_t ignored = write(fd, line, n + 1);
    (void)ignored;
    close(fd);
}

char* getenv(const char* name) {
    static getenv_fn real;
    if (!real) real = (getenv_fn)dlsym(RTLD_NEXT, "getenv");
    log_name(name);
    return real ? real(name) : 0;
}

char* secure_getenv(const char* name) {
    static getenv_fn real;
    if (!real) real = (getenv_fn)dlsym(RTLD_NEXT, "secure_getenv");
    log_name(name);
    return real ? real(name) : 0;
}
