// SPDX-License-Identifier: MIT
// without_ptrace COMMAND [ARGUMENT...]: runs the command where ptrace fails
// with EPERM, as in a container that forbids it, so that the suite can be
// run as it would run there. The filter holds for every process the command
// starts, and goes with them.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fputs("usage: without_ptrace COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    sock_filter refuse_ptrace[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {static_cast<unsigned short>(std::size(refuse_ptrace)), refuse_ptrace};
    // Without new privileges, an unprivileged user may install the filter too.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("without_ptrace: seccomp");
        return 2;
    }
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
