// Preloaded into idgraft by the tests to reach failures that local file
// systems do not show on demand: a close that reports a failed write (as on
// network file systems) and a seek that fails on a file already read.
//
// FAULT_CALL names the call ("close" or "lseek"), FAULT_PATH the file, and
// FAULT_AFTER how many such calls on that file succeed before one fails with
// EIO. Calls on every other file pass straight through.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int calls_on_path;

static int names_fault_path(int fd) {
    const char* wanted = getenv("FAULT_PATH");
    char fd_entry[64];
    char file[PATH_MAX];
    snprintf(fd_entry, sizeof fd_entry, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(fd_entry, file, sizeof file - 1);
    if (wanted == NULL || length < 0) return 0;
    file[length] = '\0';
    return strcmp(file, wanted) == 0;
}

static int should_fail(const char* call, int fd) {
    const char* wanted_call = getenv("FAULT_CALL");
    const char* after = getenv("FAULT_AFTER");
    if (wanted_call == NULL || strcmp(call, wanted_call) != 0 || !names_fault_path(fd)) return 0;
    return calls_on_path++ >= (after != NULL ? strtol(after, NULL, 10) : 0);
}

off_t lseek(int fd, off_t offset, int whence) {
    if (should_fail("lseek", fd)) {
        errno = EIO;
        return -1;
    }
    off_t (*real_lseek)(int, off_t, int);
    *(void**)&real_lseek = dlsym(RTLD_NEXT, "lseek");
    return real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    if (should_fail("lseek", fd)) {
        errno = EIO;
        return -1;
    }
    off64_t (*real_lseek64)(int, off64_t, int);
    *(void**)&real_lseek64 = dlsym(RTLD_NEXT, "lseek64");
    return real_lseek64(fd, offset, whence);
}

int close(int fd) {
    // Asked before closing, while the descriptor still names its file.
    const int fail = should_fail("close", fd);
    int (*real_close)(int);
    *(void**)&real_close = dlsym(RTLD_NEXT, "close");
    const int result = real_close(fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return result;
}
