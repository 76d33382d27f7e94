# SPDX-License-Identifier: MIT
# The interrupt handlers of IDGRAFT.COM. DOS calls them on a stack of its
# own with DS and ES its own: they reach their data through CS, the
# program's one segment, and change no register but the answer in AL.
        .code16
        .section .text.interrupts, "ax"

# INT 24h, which DOS calls when a disk or a device fails, in place of
# COMMAND.COM's "Abort, Retry, Fail?": it never asks and never ends the run
# where the run can report the error itself. AH says where the error is
# (bits 1 and 2: the DOS area, the FAT, a directory, the data; bit 7: not a
# disk) and, from DOS 3.1 on, which answers DOS takes (bit 3 Fail, bit 5
# Ignore); DI's low byte is the error, DOS's code less 19. A failed or
# ignored error is remembered in dos_critical_error, and the call it came
# in is then taken as failed. An error in the FAT or a directory is never
# ignored, which could let DOS write into the wrong clusters: it is retried
# three times, then the run is aborted, as DOS would end it.
        .globl  critical_error_handler
critical_error_handler:
        pushw   %bx
        movb    %ah, %bl
        movw    %di, %ax
        xorb    %ah, %ah
        addw    $19, %ax
        # BH: the area; a device's error counts as the data's.
        movb    %bl, %bh
        andb    $0x06, %bh
        testb   $0x80, %bl
        jz      area_known
        movb    $0x06, %bh
area_known:
        cmpw    $0x030a, %cs:dos_version
        jb      before_3_1
        testb   $0x08, %bl
        jnz     answer_fail
        cmpb    $0x06, %bh
        jne     retry_or_abort
        testb   $0x20, %bl
        jnz     answer_ignore
        jmp     retry_or_abort
        # Before DOS 3.1 every answer is taken but Fail, which is unknown.
before_3_1:
        cmpb    $0x06, %bh
        jne     retry_or_abort
answer_ignore:
        movw    %ax, %cs:dos_critical_error
        movb    $0, %al
        jmp     answered
answer_fail:
        movw    %ax, %cs:dos_critical_error
        movb    $3, %al
        jmp     answered
retry_or_abort:
        movb    $1, %al
        incb    %cs:dos_critical_retries
        cmpb    $3, %cs:dos_critical_retries
        jbe     answered
        movb    $2, %al
answered:
        popw    %bx
        iret

# INT 23h from the answer on: the break is held off, and DOS carries on
# with the call it interrupted.
        .globl  break_held_off
break_held_off:
        iret

        .section .data
        .globl  dos_version
        .balign 2
# DOS's version, major in the high byte: set by the start-up.
dos_version:
        .word   0

        .section .bss
        .globl  dos_critical_error
        .globl  dos_critical_retries
        .balign 2
dos_critical_error:
        .skip   2
dos_critical_retries:
        .skip   1
