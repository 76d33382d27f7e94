// SPDX-License-Identifier: MIT
// reference_transfer SOURCE TARGET: the least that a transfer costs. It
// makes the calls idgraft makes for a fresh target (two opens, two reads
// of the field, the announcement, the write, the flush, the drop of the
// file's cached start and the read-back of the first block from below the
// cache, two closes) and checks nothing. bench/compare.sh builds it
// with idgraft's hardening and measures idgraft against it.
#define _GNU_SOURCE  // O_DIRECT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { FIELD_OFFSET = 43, FIELD_LENGTH = 14 };

static int read_field(int file, char* field) {
    return lseek(file, FIELD_OFFSET, SEEK_SET) == FIELD_OFFSET && read(file, field, FIELD_LENGTH) == FIELD_LENGTH;
}

int main(int argc, char* argv[]) {
    static const char announcement[] = "Setting serial number to KELVORxxxxxxxx\n";
    char source_field[FIELD_LENGTH];
    char target_field[FIELD_LENGTH];
    if (argc < 3) return 1;
    const int source = open(argv[1], O_RDWR | O_NOCTTY);
    const int target = open(argv[2], O_RDWR | O_NOCTTY);
    if (source == -1 || target == -1 || !read_field(source, source_field) || !read_field(target, target_field)) {
        return 1;
    }
    if (write(STDOUT_FILENO, announcement, sizeof announcement - 1) != (ssize_t)(sizeof announcement - 1)) return 1;
    if (lseek(target, FIELD_OFFSET, SEEK_SET) != FIELD_OFFSET ||
        write(target, source_field, FIELD_LENGTH) != FIELD_LENGTH || fdatasync(target) != 0) {
        return 1;
    }
    static _Alignas(4096) char first_block[4096];
    struct stat status;
    if (lseek(target, FIELD_OFFSET, SEEK_SET) != FIELD_OFFSET || fstat(target, &status) != 0 ||
        posix_fadvise(target, 0, 2 << 20, POSIX_FADV_DONTNEED) != 0 || fcntl(target, F_SETFL, O_DIRECT) != 0 ||
        pread(target, first_block, sizeof first_block, 0) < FIELD_OFFSET + FIELD_LENGTH) {
        return 1;
    }
    close(target);
    close(source);
    return 0;
}
