#include "usart.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <string.h>

/* 1.3 ms of bytes at the full line rate: longer than any pass of the main loop. */
#define RX_SIZE 128
#define TX_SIZE 64

static volatile uint8_t rx_buf[RX_SIZE];
static volatile uint8_t rx_head, rx_tail;
static volatile uint8_t rx_lost;     /* a byte was lost at rx_lost_at */
static volatile uint8_t rx_lost_at;

static volatile uint8_t tx_buf[TX_SIZE];
static volatile uint8_t tx_head, tx_tail;

/* A frame job is a list of runs: the header (its checksum is already in job_sum), the two runs of
 * readings (summed as they go), then the two checksum bytes. */
typedef struct {
    const uint8_t *src;
    uint16_t len;
} run_t;
static run_t job_runs[4];
static volatile uint8_t job_run = 4; /* index into job_runs; 4 = no job */
static uint8_t job_header[TV_FRAME_HEADER];
static uint8_t job_tail[2];
static tv_fletcher_t job_sum;

void usart_init(void) {
    /* U2X first: the rate follows from UBRR and U2X together, 16 MHz / (8 * (1 + 1)) = 1 Mbaud. */
    UCSR0A = _BV(U2X0);
    UBRR0H = 0;
    UBRR0L = 1;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

ISR(USART0_RX_vect) {
    uint8_t status = UCSR0A;
    uint8_t b = UDR0;
    uint8_t next = (uint8_t)((rx_head + 1) % RX_SIZE);
    if ((status & (_BV(FE0) | _BV(DOR0))) || next == rx_tail) {
        if (!rx_lost) {
            rx_lost = 1;
            rx_lost_at = rx_head;
        }
        return;
    }
    rx_buf[rx_head] = b;
    rx_head = next;
}

uint8_t usart_read(uint8_t *byte, uint8_t *lost) {
    uint8_t tail = rx_tail;
    *lost = 0;
    if (rx_lost && rx_lost_at == tail) {
        *lost = 1;
        rx_lost = 0;
    }
    if (tail == rx_head) return 0;
    *byte = rx_buf[tail];
    rx_tail = (uint8_t)((tail + 1) % RX_SIZE);
    return 1;
}

uint8_t usart_room(void) { return (uint8_t)((tx_tail + TX_SIZE - tx_head - 1) % TX_SIZE); }

void usart_write(const void *bytes, uint8_t len) {
    const uint8_t *p = (const uint8_t *)bytes;
    uint8_t room = usart_room();
    if (len > room) len = room;
    uint8_t head = tx_head;
    for (uint8_t i = 0; i < len; i++) {
        tx_buf[head] = p[i];
        head = (uint8_t)((head + 1) % TX_SIZE);
    }
    tx_head = head;
    UCSR0B |= _BV(UDRIE0);
}

void usart_frame(const uint8_t *header, const uint16_t *run1, uint16_t len1, const uint16_t *run2, uint16_t len2,
                 tv_fletcher_t sum) {
    memcpy(job_header, header, TV_FRAME_HEADER);
    job_sum = sum;
    job_runs[0].src = job_header;
    job_runs[0].len = TV_FRAME_HEADER;
    /* Readings go out as they lie in memory: two bytes each, low byte first. */
    job_runs[1].src = (const uint8_t *)run1;
    job_runs[1].len = (uint16_t)(2 * len1);
    job_runs[2].src = (const uint8_t *)run2;
    job_runs[2].len = (uint16_t)(2 * len2);
    job_runs[3].src = job_tail;
    job_runs[3].len = 2;
    job_run = 0;
    UCSR0B |= _BV(UDRIE0);
}

uint8_t usart_frame_busy(void) { return job_run < 4; }

uint8_t usart_idle(void) { return job_run >= 4 && tx_head == tx_tail; }

/* The next byte to send, from the frame job when one runs, else from the ring. */
static uint8_t next_byte(uint8_t *out) {
    uint8_t r = job_run;
    if (r < 4) {
        while (job_runs[r].len == 0) {
            if (++r == 3) {
                job_tail[0] = job_sum.sum1;
                job_tail[1] = job_sum.sum2;
            }
            if (r == 4) break;
        }
        job_run = r;
        if (r < 4) {
            run_t *run = &job_runs[r];
            uint8_t b = *run->src++;
            run->len--;
            if (r == 1 || r == 2) tv_fletcher_add(&job_sum, b);
            *out = b;
            return 1;
        }
    }
    uint8_t tail = tx_tail;
    if (tail == tx_head) return 0;
    *out = tx_buf[tail];
    tx_tail = (uint8_t)((tail + 1) % TX_SIZE);
    return 1;
}

/* The converter's interrupt has the lowest priority of all, yet it must move the multiplexer on
 * within a few microseconds of its conversion. So this handler masks only itself and opens the
 * other interrupts while it works out the next byte (the checksum included). */
ISR(USART0_UDRE_vect) {
    UCSR0B &= (uint8_t)~_BV(UDRIE0);
    sei();
    uint8_t b;
    uint8_t more = next_byte(&b);
    cli();
    if (more) {
        UDR0 = b;
        UCSR0B |= _BV(UDRIE0);
    }
}
