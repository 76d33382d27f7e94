/* SPDX-License-Identifier: MIT */
/* IDGRAFT.COM: one flat image that DOS loads at offset 100h of a segment,
   code first, then constants and data; the zero-filled data follows in
   memory only, cleared by the start-up. */
OUTPUT_FORMAT("binary")
ENTRY(start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* The start-up runs no static constructors. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .dtors) }
}

ASSERT(SIZEOF(.init_array) == 0, "IDGRAFT.COM: a static constructor, which the start-up never runs")
/* At least 12 KiB of stack below 0FFFEh: a message line takes 4 KiB of it. */
ASSERT(__bss_end <= 0xD000, "IDGRAFT.COM: the data leave too little room for the stack")
