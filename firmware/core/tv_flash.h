/* Constant tables live in flash on the board (RAM is only 8 KB) and in plain memory on the host. */
#ifndef TV_FLASH_H
#define TV_FLASH_H

#include <stdint.h>

#ifdef __AVR__
#include <avr/pgmspace.h>
#define TV_FLASH PROGMEM
#define tv_flash_byte(p) pgm_read_byte(p)
#else
#define TV_FLASH
#define tv_flash_byte(p) (*(const uint8_t *)(p))
#endif

#endif
