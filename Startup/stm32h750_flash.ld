/* Memory layout of the counter firmware on the STM32H750: code and constants
 * in the internal flash behind the vector table; all variables and the main
 * stack in the first 2 KiB of the DTCM RAM. No heap. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
  DTCM  (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

/* The main stack: 1 KiB, growing down from its fixed top. The variables lie
 * below it. */
_stack_size = 1024;
_stack_top = 0x200007A0;

SECTIONS
{
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx :
  {
    *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
  } > FLASH

  /* The reset path runs no constructors: there must be none. */
  .init_array :
  {
    KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    _data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    _data_end = .;
  } > DTCM AT > FLASH
  _data_load = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _bss_end = .;
  } > DTCM

  .stack (_stack_top - _stack_size) (NOLOAD) :
  {
    . = . + _stack_size;
  } > DTCM

  /* Thread-local storage would need a set-up this start-up does not do. */
  .tdata : { *(.tdata .tdata.*) } > FLASH
  .tbss (NOLOAD) : { *(.tbss .tbss.*) } > DTCM
}

ASSERT(SIZEOF(.isr_vector) == 166 * 4, "the vector table has 166 words")
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run by this start-up")
ASSERT(SIZEOF(.tdata) + SIZEOF(.tbss) == 0, "no thread-local variables")
ASSERT(_bss_end <= ADDR(.stack), "the variables reach into the main stack")
ASSERT(ADDR(.stack) + SIZEOF(.stack) == _stack_top, "the main stack ends at its top")
