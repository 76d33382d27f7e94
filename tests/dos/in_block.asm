; SPDX-License-Identifier: MIT
; INBLOCK.COM: INBLOCK BYTES PROGRAM [ARGUMENTS] runs PROGRAM (a .COM) with
; ARGUMENTS in a memory block of exactly BYTES bytes (decimal, a multiple of
; 16), as DOS gives a program its largest free block, and ends with the
; program's errorlevel: the memory that a menu shell or resident programs
; leave a program. It takes every free block itself, then hands back two:
; one of HOLE_PARAGRAPHS, low in memory, where DOS puts what it allocates
; for the program before the program's own block (it takes the first
; block that fits): the copy of the environment, and on the multitasking
; MS-DOS 4.00 a block of 2,896 bytes besides; and one of BYTES for the
; program, which gets the largest. Where it cannot, it says why and ends
; with errorlevel 255; where DOS cannot start the program, with 254.
        cpu     8086
        org     100h

%include "exec.inc"

HOLE_PARAGRAPHS equ 256               ; 4 KiB, less than any block a case asks for
COMMAND_TAIL    equ 80h

start:
        mov     sp, stack_top
        ; Only this program's memory.
        mov     ah, 4Ah
        mov     bx, stack_top + 15
        mov     cl, 4
        shr     bx, cl
        int     21h
        jc      cannot

        ; The arguments: the block's size in bytes, then the program's
        ; name, then what is left of the tail for the program.
        mov     si, COMMAND_TAIL + 1
        call    skip_blanks
        xor     ax, ax
next_digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      size_read
        mov     cx, 10
        mul     cx
        jc      cannot
        xor     bh, bh
        add     ax, bx
        jc      cannot
        inc     si
        jmp     next_digit
size_read:
        ; Bytes to paragraphs; what is not a whole paragraph is no block.
        test    al, 0Fh
        jnz     cannot
        mov     cl, 4
        shr     ax, cl
        jz      cannot
        mov     [block_paragraphs], ax
        call    skip_blanks
        mov     di, program_name
copy_name:
        lodsb
        cmp     al, ' '
        jbe     name_copied
        stosb
        jmp     copy_name
name_copied:
        dec     si
        mov     byte [di], 0
        ; The tail from the blank before the arguments on, with its CR.
        mov     di, program_tail + 1
        xor     cx, cx
copy_tail:
        lodsb
        stosb
        cmp     al, 0Dh
        je      tail_copied
        inc     cx
        jmp     copy_tail
tail_copied:
        mov     [program_tail], cl

        ; Every free block, the largest first; the first is the one right
        ; after this program.
        mov     word [largest], 0
take_block:
        mov     ah, 48h
        mov     bx, 0FFFFh
        int     21h
        test    bx, bx
        jz      all_taken
        mov     ah, 48h
        push    bx
        int     21h
        pop     bx
        jc      cannot
        cmp     word [largest], 0
        jne     take_block
        mov     [largest], ax
        mov     [largest_paragraphs], bx
        jmp     take_block
all_taken:
        ; The largest, freed, is cut in the hole, a filler and the
        ; program's block; each of the three has a block header of one
        ; paragraph in front, which the largest's own serves first.
        mov     ax, [block_paragraphs]
        add     ax, HOLE_PARAGRAPHS + 2
        mov     bx, [largest_paragraphs]
        sub     bx, ax
        jbe     cannot
        mov     [filler_paragraphs], bx
        mov     es, [largest]
        mov     ah, 49h
        int     21h
        jc      cannot
        mov     ah, 48h
        mov     bx, HOLE_PARAGRAPHS
        int     21h
        jc      cannot
        mov     [hole], ax
        mov     ah, 48h
        mov     bx, [filler_paragraphs]
        int     21h
        jc      cannot
        mov     es, [hole]
        mov     ah, 49h
        int     21h
        jc      cannot

        ; The program, with this program's environment and its own file
        ; control blocks, which the program reads nothing from.
        EXEC_PROGRAM program_name
        jc      not_started
        mov     ah, 4Dh
        int     21h
        mov     ah, 4Ch
        int     21h

not_started:
        mov     dx, not_started_message
        mov     ah, 09h
        int     21h
        mov     ax, 4CFEh
        int     21h

cannot:
        mov     dx, cannot_message
        mov     ah, 09h
        int     21h
        mov     ax, 4CFFh
        int     21h

skip_blanks:
        cmp     byte [si], ' '
        jne     .done
        inc     si
        jmp     skip_blanks
.done:
        ret

cannot_message  db      "INBLOCK: no such block can be made$"
not_started_message db  "INBLOCK: DOS did not start the program$"

exec_block:
        dw      0                     ; the environment: a copy of this program's
        dw      program_tail, 0
        dw      5Ch, 0
        dw      6Ch, 0

        section .bss
block_paragraphs resw   1
largest         resw    1
largest_paragraphs resw 1
filler_paragraphs resw  1
hole            resw    1
saved_sp        resw    1
program_name    resb    80
program_tail    resb    130
                resb    256
stack_top:
