# SPDX-License-Identifier: MIT
# The start of IDGRAFT.COM. DOS loads it at offset 100h of one segment that
# also holds the program segment prefix, with CS, DS, ES and SS all set to
# it, and jumps here. This part runs first, as 8086 code: the rest is
# compiled for the 80386, whose 32-bit operand and address prefixes an
# 80286 would fault on and an 8086 would run wrongly, which could write a
# wrong field.
#include "platform/dos/functions.h"

        .code16
        .section .text.start, "ax"
        .globl start
start:
        # An 8086 keeps FLAGS bits 12 to 15 set; an 80286 in real mode
        # keeps them clear; an 80386 lets bits 12 to 14 be set.
        pushf
        popw    %ax
        movw    %ax, %cx
        andw    $0x0fff, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      no_80386
        movw    %cx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popf
        pushf
        popw    %ax
        pushw   %cx
        popf
        testw   $0x7000, %ax
        jz      no_80386

        # DOS 1 has none of the handle functions the run makes. Its
        # version call gives 0 (DOSBox's "ver set 1 0" gives 1).
        movb    $DOS_GET_VERSION, %ah
        int     $0x21
        cmpb    $2, %al
        jb      no_dos_2
        movw    %ax, %bx

        # 80386 code from here on. The segments are the program's one
        # segment, and the stack stays where DOS put it; compiled code
        # addresses through all of ESP, so its upper half must be 0.
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movzwl  %sp, %esp
        sti
        cld
        # DOS does not clear the program's memory, and the field buffers
        # must start zero-filled.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        # DOS's version, kept for the critical-error handler, which then
        # answers for the run; DOS puts the previous one back at its end.
        xchgb   %bl, %bh
        movw    %bx, dos_version
        movw    $(DOS_SET_VECTOR << 8 | DOS_CRITICAL_ERROR_VECTOR), %ax
        movw    $critical_error_handler, %dx
        int     $0x21
        # The command tail at 80h of the program segment prefix becomes
        # the arguments; main's status ends the run.
        movl    $0x80, %eax
        calll   split_command_tail
        movl    $command_arguments, %edx
        calll   main
        movb    $DOS_TERMINATE, %ah
        int     $0x21

no_80386:
        movb    $DOS_WRITE, %ah
        movw    $2, %bx
        movw    $no_80386_length, %cx
        movw    $no_80386_message, %dx
        int     $0x21
        movw    $(DOS_TERMINATE << 8 | 1), %ax
        int     $0x21

no_80386_message:
        .ascii  "idgraft needs an 80386 or later\r\n"
        .set    no_80386_length, . - no_80386_message

        # As DOS 1 programs write and end: through the console's string
        # output and INT 20h, which leave no errorlevel.
no_dos_2:
        movb    $DOS_WRITE_STRING, %ah
        movw    $no_dos_2_message, %dx
        int     $0x21
        int     $0x20

no_dos_2_message:
        .ascii  "idgraft needs DOS 2.0 or later\r\n$"
