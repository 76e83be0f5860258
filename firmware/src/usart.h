/* USART0 at 1 000 000 baud, 8N1. Received bytes go through a ring; sent bytes come either from a
 * small ring (text, multimeter readings) or from a frame job that sends a header and the sample
 * block straight from the capture buffer, adding the checksum on the way. */
#ifndef USART_H
#define USART_H

#include <stdint.h>

#include "../core/tv_packet.h"

void usart_init(void);

/* Next received byte; returns 0 when none. *lost is set when bytes were lost just before it. */
uint8_t usart_read(uint8_t *byte, uint8_t *lost);

/* Room in the transmit ring, and queueing bytes (only as many as there is room for). */
uint8_t usart_room(void);
void usart_write(const void *bytes, uint8_t len);

/* Sends a frame: the 24-byte header, two runs of readings, then `sum`, the frame's checksum.
 * Only while usart_idle(); the runs must stay untouched until usart_frame_busy() turns 0. */
void usart_frame(const uint8_t *header, const uint16_t *run1, uint16_t len1, const uint16_t *run2, uint16_t len2,
                 tv_fletcher_t sum);
uint8_t usart_frame_busy(void);

/* Nothing queued and no frame in flight: a new packet may start. */
uint8_t usart_idle(void);

#endif
