# SPDX-License-Identifier: MIT
# The interrupt handlers of IDGRAFT.COM. DOS calls them with DS and ES its
# own: they reach their data through CS, the program's one segment.
        .code16
        .section .text.interrupts, "ax"

# INT 24h, which DOS calls when a disk or a device fails, in place of
# COMMAND.COM's "Abort, Retry, Fail?": it never asks, and never lets DOS
# end the run, which then would end without a word. It changes no register
# but AX, the answer in AL. AH says where the error is (bits 1 and 2: the
# DOS area, the FAT, a directory, the data; bit 7: not a disk, which the
# device header at BP:SI tells apart from a bad FAT image in memory) and,
# from DOS 3.1 on, which answers DOS takes (bit 3 Fail, bit 4 Retry, bit 5
# Ignore); DI's low byte is the error, DOS's code less 19. A failed or
# ignored error is remembered in dos_critical_error, and the call it came
# in is then taken as failed.
#
# Where DOS offers Fail, the answer is Fail. Where it offers nothing (DOS
# 2 and 3.0, and kernels built on them whatever version they report), its
# rules hold: every answer but Fail is taken. An error in the data, or in
# writing a directory, is then ignored (the run writes a directory entry
# back only for the new time of a file written in place); one in the FAT,
# the DOS area or in reading a directory never is, which could let DOS
# write into the wrong clusters: it is retried three times. Where no
# answer but Abort is left, the handler returns to the program itself, as
# DOS's documentation allows, with the call failed: the run then reports it
# and ends with errorlevel 1.
        .globl  critical_error_handler
critical_error_handler:
        pushw   %bx
        movb    %ah, %bl
        movw    %di, %ax
        xorb    %ah, %ah
        addw    $19, %ax
        # BH: the area, with the write bit; a device's error counts as the
        # data's, a bad FAT image in memory as the FAT's.
        movb    %bl, %bh
        andb    $0x07, %bh
        testb   $0x80, %bl
        jz      area_known
        movb    $0x06, %bh
        # Bit 15 of the header's attributes: a character device.
        pushw   %ds
        movw    %bp, %ds
        testb   $0x80, 5(%si)
        popw    %ds
        jnz     area_known
        movb    $0x02, %bh
area_known:
        # BH 6 or 7, the data; 5, writing a directory.
        cmpb    $0x05, %bh
        setae   %bh
        testb   $0x38, %bl
        jz      no_answers_offered
        testb   $0x08, %bl
        jnz     answer_fail
        testb   %bh, %bh
        jz      retry_or_return
        testb   $0x20, %bl
        jnz     answer_ignore
        jmp     retry_or_return
        # DOS 2's rules; a kernel of 3.1 or later that offers nothing would
        # take only Abort.
no_answers_offered:
        cmpw    $0x030a, %cs:dos_version
        jae     return_to_program
        testb   %bh, %bh
        jz      retry_or_return
answer_ignore:
        movw    %ax, %cs:dos_critical_error
        movb    $0, %al
        jmp     answered
answer_fail:
        movw    %ax, %cs:dos_critical_error
        movb    $3, %al
        jmp     answered
retry_or_return:
        incb    %cs:dos_critical_retries
        cmpb    $3, %cs:dos_critical_retries
        ja      return_to_program
        testb   $0x38, %bl
        jz      answer_retry
        testb   $0x10, %bl
        jz      return_to_program
answer_retry:
        movb    $1, %al
answered:
        popw    %bx
        iret

# Past DOS's call of the handler, to the program's INT 21h: the stack holds
# DOS's return address into itself, then the program's AX, BX, CX, DX, SI,
# DI, BP, DS and ES, then the program's own return; the call comes back
# failed, with the error in AX.
return_to_program:
        movw    %ax, %cs:dos_critical_error
        popw    %bx
        addw    $6, %sp
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        movw    %cs:dos_critical_error, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)
        popw    %bp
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
