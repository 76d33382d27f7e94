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

        # DOS gives a .COM program its largest free block and puts the
        # stack at its end, below 64 KiB: in a smaller block than the
        # image, the data and the stack reserve need, the stack would grow
        # down into the data, the field buffers among them. The segment
        # just past the block is at offset 2 of the program segment prefix,
        # which starts the block.
        movw    %ds:2, %ax
        movw    %cs, %dx
        subw    %dx, %ax
        cmpw    $memory_needed_paragraphs, %ax
        jb      too_little_memory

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
        movw    $no_80386_message, %dx
        movw    $no_80386_length, %cx
        # The message at DX, CX bytes long, to standard error, and
        # errorlevel 1, with nothing else done.
refuse:
        movb    $DOS_WRITE, %ah
        movw    $2, %bx
        int     $0x21
        movw    $(DOS_TERMINATE << 8 | 1), %ax
        int     $0x21

no_80386_message:
        .ascii  "idgraft needs an 80386 or later\r\n"
        .set    no_80386_length, . - no_80386_message

        # The figure, which the linker works out, written into the message
        # from its last digit back: it always has five (com.ld).
too_little_memory:
        movl    $memory_needed, %eax
        movl    $10, %ecx
        movw    $memory_needed_digits_end, %di
next_digit:
        xorl    %edx, %edx
        divl    %ecx
        addb    $'0', %dl
        decw    %di
        movb    %dl, (%di)
        cmpw    $memory_needed_digits, %di
        ja      next_digit
        movw    $too_little_memory_message, %dx
        movw    $too_little_memory_length, %cx
        jmp     refuse

too_little_memory_message:
        .ascii  "idgraft needs "
memory_needed_digits:
        .ascii  "?????"
memory_needed_digits_end:
        .ascii  " bytes of free memory\r\n"
        .set    too_little_memory_length, . - too_little_memory_message

        # As DOS 1 programs write and end: through the console's string
        # output and INT 20h, which leave no errorlevel.
no_dos_2:
        movb    $DOS_WRITE_STRING, %ah
        movw    $no_dos_2_message, %dx
        int     $0x21
        int     $0x20

no_dos_2_message:
        .ascii  "idgraft needs DOS 2.0 or later\r\n$"
