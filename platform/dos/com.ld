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
/* The memory a run needs, counted from the program segment prefix at 0:
   the image, the data and 12 KiB of stack (a message line takes 4 KiB of
   it; the rest is for the interrupts of the BIOS and of resident programs,
   which run on it), rounded up to a KiB, so that the figure README.TXT
   states holds across small changes. The start-up refuses a smaller block
   (start.S), and shows the figure with five digits. */
STACK_RESERVE = 0x3000;
memory_needed = ALIGN(__bss_end + STACK_RESERVE, 0x400);
memory_needed_paragraphs = memory_needed / 16;
ASSERT(memory_needed <= 0x10000, "IDGRAFT.COM: the data leave too little room for the stack")
ASSERT(memory_needed >= 10000, "IDGRAFT.COM: the figure of free memory needed has fewer than five digits")
