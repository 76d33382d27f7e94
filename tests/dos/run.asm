; SPDX-License-Identifier: MIT
; RUN.COM: runs one case of the DOS suite. It reads RUN.CTL in the current
; folder (run_control in dos_cases.cpp writes it), runs the program named
; there with standard output in OUT.TXT and standard error in ERR.TXT, and
; writes RESULT.BIN: the exit code, how the program ended, whether it could
; be started at all, and the keys it left in the keyboard buffer. Keys typed
; before the run go into the BIOS keyboard buffer first; the answer goes in
; when the program first waits for a key with none left. It can also fail
; the Nth call of one INT 21h function with a given error, give the program
; a standard input from a file, or start it with a standard handle closed:
; the failures that DOSBox does not make by itself.
        cpu     386
        org     100h

CONTROL_SIZE    equ 247
PROGRAM         equ control + 0
TAIL            equ control + 64
INPUT_FILE      equ control + 192
CLOSED_HANDLE   equ control + 208
TYPE_AHEAD      equ control + 209     ; count, then 8 keys (scan code << 8 | character)
ANSWER          equ control + 226     ; the same
FAIL_FUNCTION   equ control + 243     ; 0 for none
FAIL_CALL       equ control + 244     ; the first is 1
FAIL_ERROR      equ control + 245

NO_HANDLE       equ 0FFh
; RESULT.BIN: exit code, how it ended, whether it started, the count of
; keys left, then up to 16 of them.
RESULT_SIZE     equ 4 + 2 * 16

start:
        mov     sp, stack_top
        ; The memory past the file holds what the last case's run left
        ; there: the result starts cleared.
        cld
        mov     di, result
        mov     cx, RESULT_SIZE
        xor     al, al
        rep     stosb
        ; Only this program's memory, so that the program it runs has room.
        mov     ah, 4Ah
        mov     bx, stack_top + 15
        shr     bx, 4
        int     21h

        mov     ax, 3D00h
        mov     dx, control_name
        int     21h
        jc      give_up
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, CONTROL_SIZE
        mov     dx, control
        int     21h
        mov     ah, 3Eh
        int     21h

        mov     dx, output_name
        mov     cx, 1
        call    create_as_handle
        mov     dx, error_name
        mov     cx, 2
        call    create_as_handle
        cmp     byte [INPUT_FILE], 0
        je      input_done
        mov     ax, 3D00h
        mov     dx, INPUT_FILE
        int     21h
        jc      give_up
        xor     cx, cx
        call    move_to_handle
input_done:
        mov     bl, [CLOSED_HANDLE]
        cmp     bl, NO_HANDLE
        je      handles_done
        xor     bh, bh
        mov     ah, 3Eh
        int     21h
handles_done:

        mov     si, TYPE_AHEAD
        call    put_keys

        mov     ax, 3521h
        int     21h
        mov     [old_int21], bx
        mov     [old_int21 + 2], es
        mov     ax, 2521h
        mov     dx, hook
        int     21h

        mov     [exec_block + 4], cs
        mov     [exec_block + 8], cs
        mov     [exec_block + 12], cs
        mov     [saved_sp], sp
        mov     ax, 4B00h
        mov     dx, PROGRAM
        mov     bx, exec_block
        push    cs
        pop     es
        int     21h
        ; DOS 2 leaves only CS and IP as they were.
        cli
        mov     bx, cs
        mov     ss, bx
        mov     sp, [cs:saved_sp]
        sti
        mov     ds, bx
        mov     es, bx
        jnc     started
        mov     byte [result + 2], 1
started:
        push    ds
        lds     dx, [old_int21]
        mov     ax, 2521h
        int     21h
        pop     ds

        mov     ah, 4Dh
        int     21h
        mov     [result], ax

        ; What the program left in the keyboard buffer.
        mov     di, result + 4
keys_left:
        mov     ah, 01h
        int     16h
        jz      keys_counted
        xor     ah, ah
        int     16h
        cmp     byte [result + 3], 16
        jae     keys_left
        mov     [di], ax
        add     di, 2
        inc     byte [result + 3]
        jmp     keys_left
keys_counted:
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, result_name
        int     21h
        jc      give_up
        mov     bx, ax
        mov     ah, 40h
        mov     cx, RESULT_SIZE
        mov     dx, result
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h

give_up:
        mov     ax, 4C7Fh
        int     21h

; Creates the file named at DX and puts it in place of handle CX.
create_as_handle:
        push    cx
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        pop     cx
        jc      give_up
; Puts handle AX in place of handle CX, and closes AX.
move_to_handle:
        mov     bx, ax
        mov     ah, 46h
        int     21h
        jc      give_up
        mov     ah, 3Eh
        int     21h
        ret

; Puts the keys that SI counts and lists into the BIOS keyboard buffer.
put_keys:
        push    ax
        push    cx
        push    si
        mov     cl, [cs:si]
        xor     ch, ch
        inc     si
put_key:
        jcxz    keys_put
        push    cx
        mov     cx, [cs:si]
        mov     ah, 05h
        int     16h
        pop     cx
        add     si, 2
        dec     cx
        jmp     put_key
keys_put:
        pop     si
        pop     cx
        pop     ax
        ret

; INT 21h as the program sees it. The program waits for its answer when it
; reads a key (08h) after DOS said that none is waiting (0Bh): a read right
; after another may be for the second code of a function key.
hook:
        cmp     ah, 0Bh
        jne     not_status
        pushf
        call    far [cs:old_int21]
        cmp     al, 0
        jne     status_told
        mov     byte [cs:none_waiting], 1
status_told:
        iret
not_status:
        cmp     ah, 08h
        jne     check_fault
        cmp     byte [cs:none_waiting], 0
        je      check_fault
        cmp     byte [cs:answered], 0
        jne     check_fault
        mov     byte [cs:answered], 1
        push    si
        mov     si, ANSWER
        call    put_keys
        pop     si
check_fault:
        cmp     byte [cs:FAIL_FUNCTION], 0
        je      chain
        cmp     ah, [cs:FAIL_FUNCTION]
        jne     chain
        inc     byte [cs:calls_seen]
        push    ax
        mov     al, [cs:calls_seen]
        cmp     al, [cs:FAIL_CALL]
        pop     ax
        jne     chain
        mov     ax, [cs:FAIL_ERROR]
        push    bp
        mov     bp, sp
        or      word [bp + 6], 1        ; the carry flag in the caller's flags
        pop     bp
        iret
chain:
        jmp     far [cs:old_int21]

control_name    db "RUN.CTL", 0
output_name     db "OUT.TXT", 0
error_name      db "ERR.TXT", 0
result_name     db "RESULT.BIN", 0
answered        db 0
none_waiting    db 0
calls_seen      db 0
; The program's environment is a copy of this one's; its command tail is
; the case's; its two FCBs are this program's own.
exec_block      dw 0
                dw TAIL, 0
                dw 5Ch, 0
                dw 6Ch, 0

        section .bss
old_int21       resd 1
saved_sp        resw 1
result          resb RESULT_SIZE
control         resb CONTROL_SIZE
                resb 1024
stack_top:
