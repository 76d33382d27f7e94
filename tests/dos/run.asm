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
; the failures that DOSBox does not make by itself. At the Nth call it can
; instead raise a critical error or a break as DOS does, calling the
; program's INT 24h or INT 23h handler and acting on its answer; where the
; program has none of its own, DOS's would end it, and so does this one,
; saying so in how the program ended. Or it can let the call's read go
; through and change the last byte read, as a medium that does not keep
; what was written would give it back. The calls counted can be narrowed
; to those given one handle.
        cpu     386
        org     100h

%include "control.inc"
%include "exec.inc"

PROGRAM         equ control + CONTROL_PROGRAM
TAIL            equ control + CONTROL_TAIL
INPUT_FILE      equ control + CONTROL_INPUT_FILE
CLOSED_HANDLE   equ control + CONTROL_CLOSED_HANDLE
TYPE_AHEAD      equ control + CONTROL_TYPE_AHEAD
ANSWER          equ control + CONTROL_ANSWER
FAIL_FUNCTION   equ control + CONTROL_FAIL_FUNCTION
FAIL_CALL       equ control + CONTROL_FAIL_CALL
FAIL_ERROR      equ control + CONTROL_FAIL_ERROR
FAULT_KIND      equ control + CONTROL_FAULT_KIND
CRITICAL_AH     equ control + CONTROL_CRITICAL_AH
CRITICAL_DI     equ control + CONTROL_CRITICAL_DI
FAIL_HANDLE     equ control + CONTROL_FAIL_HANDLE

; How the program ended, where no DOS of the suite's would have ended it.
ENDED_ASKING    equ 24h               ; DOS would have asked "Abort, Retry, Fail?"
ENDED_RETRYING  equ 0EEh              ; Retry answered again and again
ENDED_READING   equ 08h               ; keys read on and on, as from a device taken for the console
DI_HIGH_BYTE    equ 5A00h             ; DOS leaves DI's high byte undefined
FILL_BYTE       equ 0A5h              ; the free memory's, before the program starts

ANSWER_IGNORE   equ 0
ANSWER_RETRY    equ 1
ANSWER_ABORT    equ 2
ANSWER_FAIL     equ 3
FAIL_ON_INT_24  equ 83                ; DOS's error for a call whose error was failed
MOST_RETRIES    equ 8
MOST_KEY_READS  equ 64                ; far more than a run reads: all keys typed ahead, and the answer

; RESULT.BIN: exit code, how it ended, whether it started, the count of
; keys left, then up to 16 of them, then how often the program's INT 24h
; handler was called.
RESULT_KEYS     equ 4
RESULT_HANDLER_CALLS equ RESULT_KEYS + 2 * 16
RESULT_SIZE     equ RESULT_HANDLER_CALLS + 1

start:
        mov     sp, stack_top
        ; The memory past the file holds what the last case's run left
        ; there: the result starts cleared.
        cld
        mov     di, result
        mov     cx, RESULT_SIZE
        xor     al, al
        rep     stosb
        ; DOS's version, major in the high byte, as the program sees it.
        mov     ah, 30h
        int     21h
        xchg    al, ah
        mov     [dos_version], ax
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

        ; The handlers DOS has now, so that the program's own can be told.
        mov     ax, 3523h
        int     21h
        mov     [dos_int23], bx
        mov     [dos_int23 + 2], es
        mov     ax, 3524h
        int     21h
        mov     [dos_int24], bx
        mov     [dos_int24 + 2], es
        mov     ax, 3521h
        int     21h
        mov     [old_int21], bx
        mov     [old_int21 + 2], es
        mov     ax, 2521h
        mov     dx, hook
        int     21h

        call    fill_free_memory
        EXEC_PROGRAM PROGRAM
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
        mov     al, [ended_by]
        cmp     al, 0
        je      end_told
        mov     [result + 1], al
end_told:

        ; What the program left in the keyboard buffer. A key read halfway
        ; leaves its second code with DOS, not in the buffer: it comes
        ; first, as a key of its own with no scan code. DOS reads it from
        ; standard input, which must then still be the console.
        mov     al, [handler_calls]
        mov     [result + RESULT_HANDLER_CALLS], al
        mov     di, result + RESULT_KEYS
        mov     ah, 01h
        int     16h
        jnz     keys_left
        cmp     byte [INPUT_FILE], 0
        jne     keys_left
        cmp     byte [CLOSED_HANDLE], 0
        je      keys_left
        mov     ah, 0Bh
        int     21h
        cmp     al, 0
        je      keys_counted
        mov     ah, 08h
        int     21h
        xor     ah, ah
        mov     [di], ax
        add     di, 2
        inc     byte [result + 3]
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

; The memory the program will get holds whatever DOS left there, seldom
; zeros (DOSBox's are): the largest free block, where DOS loads it, is
; filled with a byte that is not zero, so that a program that reads memory
; it never wrote shows it.
fill_free_memory:
        mov     ah, 48h
        mov     bx, 0FFFFh
        int     21h                     ; fails, with the largest block's size in BX
        mov     ah, 48h
        int     21h
        jc      memory_filled
        push    es
        mov     [fill_block], ax
        mov     dx, bx
        mov     es, ax
fill_paragraph:
        xor     di, di
        mov     cx, 16
        mov     al, FILL_BYTE
        rep     stosb
        mov     ax, es
        inc     ax
        mov     es, ax
        dec     dx
        jnz     fill_paragraph
        mov     es, [fill_block]
        mov     ah, 49h
        int     21h
        pop     es
memory_filled:
        ret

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
        inc     byte [cs:key_reads]
        cmp     byte [cs:key_reads], MOST_KEY_READS
        jb      key_read_counted
        mov     al, ENDED_READING
        jmp     end_program
key_read_counted:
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
        cmp     byte [cs:FAIL_HANDLE], NO_HANDLE
        je      count_call
        cmp     bl, [cs:FAIL_HANDLE]
        jne     chain
count_call:
        inc     byte [cs:calls_seen]
        push    ax
        mov     al, [cs:calls_seen]
        cmp     al, [cs:FAIL_CALL]
        pop     ax
        jne     chain
        cmp     byte [cs:FAULT_KIND], FAULT_CRITICAL
        je      critical_error
        cmp     byte [cs:FAULT_KIND], FAULT_BREAK
        je      break_key
        cmp     byte [cs:FAULT_KIND], FAULT_CHANGED
        je      changed_read
        mov     ax, [cs:FAIL_ERROR]
fail_call:
        push    bp
        mov     bp, sp
        or      word [bp + 6], 1        ; the carry flag in the caller's flags
        pop     bp
        iret
chain:
        jmp     far [cs:old_int21]

; The read as DOS makes it, with the last byte it read inverted; the flags
; DOS returned go back to the program.
changed_read:
        pushf
        call    far [cs:old_int21]
        pushf
        jc      read_changed
        push    bx
        mov     bx, dx
        add     bx, ax
        not     byte [bx - 1]
        pop     bx
read_changed:
        popf
        retf    2

; Ends the program as DOS would, AL saying how, for RESULT.BIN.
end_program:
        mov     [cs:ended_by], al
        mov     ax, 4C00h
        jmp     far [cs:old_int21]

; A critical error in the call, as DOS raises it: the program's INT 24h
; handler is called with AH saying where the error is and which answers
; DOS takes, AL the drive (C:), DI the error code (its high byte is
; whatever DOS left there) and BP:SI a device header, until it answers
; other than Retry; each call is counted. The stack holds the program's
; registers as DOS saves them, AX to ES above the handler's own return,
; so that a handler may return to the program itself. A handler that
; changes any register but AX ends the run. From DOS 3.1 on, an answer
; DOS did not offer becomes another, as DOS makes it: Ignore or Retry
; Fail, and Fail Abort; before, Fail is unknown and taken as Abort. Fail
; fails the call with error 83; Ignore lets it go on as if it had worked,
; moving no bytes; Abort ends the program.
critical_error:
        push    es
        push    ds
        push    bp
        push    di
        push    si
        push    dx
        push    cx
        push    bx
        push    ax
        mov     [cs:frame], sp
        mov     bx, 24h * 4
        mov     di, program_int24
        mov     si, dos_int24
        call    take_vector
        jne     own_handler
        mov     al, ENDED_ASKING
        jmp     end_program
own_handler:
        mov     byte [cs:retries], 0
ask_again:
        inc     byte [cs:handler_calls]
        mov     bp, [cs:frame]
        mov     bx, [bp + 2]
        mov     cx, [bp + 4]
        mov     dx, [bp + 6]
        mov     ds, [bp + 14]
        mov     es, [bp + 16]
        mov     ah, [cs:CRITICAL_AH]
        mov     al, 2
        mov     di, [cs:CRITICAL_DI]
        and     di, 0FFh
        or      di, DI_HIGH_BYTE
        mov     bp, cs
        mov     si, device_header
        pushf
        call    far [cs:program_int24]
        call    check_registers
        call    offered_answer
        cmp     al, ANSWER_RETRY
        jne     answered_once
        inc     byte [cs:retries]
        cmp     byte [cs:retries], MOST_RETRIES
        jb      ask_again
        mov     al, ENDED_RETRYING
        jmp     end_program
answered_once:
        mov     [cs:answer], al
        pop     ax
        pop     bx
        pop     cx
        pop     dx
        pop     si
        pop     di
        pop     bp
        pop     ds
        pop     es
        mov     al, [cs:answer]
        cmp     al, ANSWER_FAIL
        je      answer_fail
        cmp     al, ANSWER_IGNORE
        je      answer_ignore
        mov     al, ENDED_BY_ABORT
        jmp     end_program
answer_fail:
        mov     ax, FAIL_ON_INT_24
        jmp     fail_call
answer_ignore:
        mov     ax, cx                  ; the bytes a read or a write says it moved
        push    bp
        mov     bp, sp
        and     word [bp + 6], 0FFFEh
        pop     bp
        iret

; After the handler: every register but AX as it was given, or the run
; ends. Keeps AX.
check_registers:
        push    ax
        mov     ax, cs
        cmp     bp, ax
        jne     registers_changed
        cmp     si, device_header
        jne     registers_changed
        mov     ax, [cs:CRITICAL_DI]
        and     ax, 0FFh
        or      ax, DI_HIGH_BYTE
        cmp     di, ax
        jne     registers_changed
        mov     bp, [cs:frame]
        cmp     bx, [bp + 2]
        jne     registers_changed
        cmp     cx, [bp + 4]
        jne     registers_changed
        cmp     dx, [bp + 6]
        jne     registers_changed
        mov     ax, ds
        cmp     ax, [bp + 14]
        jne     registers_changed
        mov     ax, es
        cmp     ax, [bp + 16]
        jne     registers_changed
        pop     ax
        ret
registers_changed:
        mov     al, ENDED_REGISTERS_CHANGED
        jmp     end_program

; AL: the handler's answer as DOS takes it.
offered_answer:
        cmp     word [cs:dos_version], 030Ah
        jae     answers_from_3_1
        cmp     al, ANSWER_FAIL
        jb      answer_taken
        mov     al, ANSWER_ABORT
        ret
answers_from_3_1:
        cmp     al, ANSWER_IGNORE
        jne     not_ignore
        test    byte [cs:CRITICAL_AH], 20h
        jnz     answer_taken
        mov     al, ANSWER_FAIL
not_ignore:
        cmp     al, ANSWER_RETRY
        jne     not_retry
        test    byte [cs:CRITICAL_AH], 10h
        jnz     answer_taken
        mov     al, ANSWER_FAIL
not_retry:
        cmp     al, ANSWER_FAIL
        jne     answer_taken
        test    byte [cs:CRITICAL_AH], 08h
        jnz     answer_taken
        mov     al, ANSWER_ABORT
answer_taken:
        ret

; A break as the call is made, as DOS checks for one: the program's INT
; 23h handler is called; where it returns with IRET, or with RETF and the
; carry flag clear, the call goes on; where the handler is still DOS's, or
; returns with RETF and the carry flag set, DOS ends the program.
break_key:
        push    bx
        push    di
        push    si
        mov     bx, 23h * 4
        mov     di, program_int23
        mov     si, dos_int23
        call    take_vector
        pop     si
        pop     di
        pop     bx
        jne     own_break_handler
        mov     al, ENDED_BY_BREAK
        jmp     end_program
own_break_handler:
        mov     [cs:sp_before_break], sp
        pushf
        call    far [cs:program_int23]
        jc      break_carry_set
        ; A RETF leaves the flags it was called with on the stack.
        cmp     sp, [cs:sp_before_break]
        je      chain
        add     sp, 2
        jmp     chain
break_carry_set:
        cmp     sp, [cs:sp_before_break]
        je      chain
        mov     al, ENDED_BY_BREAK
        jmp     end_program

; Copies the interrupt vector at 0:BX to CS:DI, and sets the zero flag
; where it is still the one at CS:SI, DOS's own from before the program
; started. Keeps every register.
take_vector:
        push    es
        push    ax
        xor     ax, ax
        mov     es, ax
        mov     ax, [es:bx + 2]
        mov     [cs:di + 2], ax
        mov     ax, [es:bx]
        mov     [cs:di], ax
        cmp     ax, [cs:si]
        jne     vector_taken
        mov     ax, [cs:di + 2]
        cmp     ax, [cs:si + 2]
vector_taken:
        pop     ax
        pop     es
        ret

control_name    db "RUN.CTL", 0
output_name     db "OUT.TXT", 0
error_name      db "ERR.TXT", 0
result_name     db "RESULT.BIN", 0
answered        db 0
none_waiting    db 0
calls_seen      db 0
key_reads       db 0
ended_by        db 0
retries         db 0
handler_calls   db 0
answer          db 0
dos_version     dw 0
; A block device's header, as DOS points BP:SI at one for a critical error:
; no next device, its attributes (a block device), no strategy or
; interrupt routine of use, one unit.
device_header   dd -1
                dw 0
                dw 0, 0
                db 1, 0, 0, 0, 0, 0, 0, 0
; The program's environment is a copy of this one's; its command tail is
; the case's; its two FCBs are this program's own.
exec_block      dw 0
                dw TAIL, 0
                dw 5Ch, 0
                dw 6Ch, 0

        section .bss
old_int21       resd 1
dos_int23       resd 1
dos_int24       resd 1
program_int23   resd 1
program_int24   resd 1
sp_before_break resw 1
frame           resw 1
fill_block      resw 1
saved_sp        resw 1
result          resb RESULT_SIZE
control         resb CONTROL_SIZE
                resb 1024
stack_top:
