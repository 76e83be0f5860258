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

/* A frame job is a list of runs sent one after the other: the header, the two runs of readings
 * (the ring of samples unrolled), and the two checksum bytes. The checksum is worked out by the
 * caller beforehand, so the handler does no more than move a byte. */
typedef struct {
    const uint8_t *src;
    uint16_t len;
} run_t;
static run_t job_runs[4];
static volatile uint8_t job_run = 4; /* index into job_runs; 4 = no job */
static uint8_t job_header[TV_FRAME_HEADER];
static uint8_t job_tail[2];

void usart_init(void) {
    /* U2X first: the rate follows from UBRR and U2X together, 16 MHz / (8 * (1 + 1)) = 1 Mbaud. */
    UCSR0A = _BV(U2X0);
    UBRR0H = 0;
    UBRR0L = 1;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

/* Called from the handler below with interrupts open: files one received byte. Another byte can
 * only follow 10 us later, yet a nested call is possible when higher handlers took that long, so
 * the ring's head moves with interrupts closed. */
void usart_rx_work(uint8_t byte, uint8_t status) __attribute__((used));
void usart_rx_work(uint8_t byte, uint8_t status) {
    cli();
    uint8_t head = rx_head;
    uint8_t next = (uint8_t)((head + 1) % RX_SIZE);
    if ((status & (_BV(FE0) | _BV(DOR0))) || next == rx_tail) {
        if (!rx_lost) {
            rx_lost = 1;
            rx_lost_at = head;
        }
    } else {
        rx_buf[head] = byte;
        rx_head = next;
    }
    sei();
}

/* Takes the byte from UDR0 (which clears the interrupt) in its first cycles, then opens
 * interrupts, so the converter's interrupt never waits behind a received byte. */
ISR(USART0_RX_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "push r22\n\t"
        "lds r22, %[ucsra]\n\t"
        "lds r24, %[udr]\n\t"
        "sei\n\t"
        "push r0\n\t"
        "push r1\n\t"
        "clr r1\n\t"
        "push r18\n\tpush r19\n\tpush r20\n\tpush r21\n\tpush r23\n\t"
        "push r25\n\tpush r26\n\tpush r27\n\tpush r30\n\tpush r31\n\t"
        "call usart_rx_work\n\t"
        "cli\n\t"
        "pop r31\n\tpop r30\n\tpop r27\n\tpop r26\n\tpop r25\n\t"
        "pop r23\n\tpop r21\n\tpop r20\n\tpop r19\n\tpop r18\n\t"
        "pop r1\n\t"
        "pop r0\n\t"
        "pop r22\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r24\n\t"
        "reti\n\t" ::[ucsra] "n"(_SFR_MEM_ADDR(UCSR0A)),
        [udr] "n"(_SFR_MEM_ADDR(UDR0)));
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
    job_runs[0].src = job_header;
    job_runs[0].len = TV_FRAME_HEADER;
    /* Readings go out as they lie in memory: two bytes each, low byte first. */
    job_runs[1].src = (const uint8_t *)run1;
    job_runs[1].len = (uint16_t)(2 * len1);
    job_runs[2].src = (const uint8_t *)run2;
    job_runs[2].len = (uint16_t)(2 * len2);
    job_tail[0] = sum.sum1;
    job_tail[1] = sum.sum2;
    job_runs[3].src = job_tail;
    job_runs[3].len = 2;
    job_run = 0;
    UCSR0B |= _BV(UDRIE0);
}

uint8_t usart_frame_busy(void) { return job_run < 4; }

uint8_t usart_idle(void) { return job_run >= 4 && tx_head == tx_tail; }

/* Called from the handler below with interrupts open and this interrupt masked: sends the next
 * byte. It unmasks the interrupt again with interrupts closed, and they stay closed until the
 * handler's return: unmasked while open, an empty data register would re-enter at once, and a
 * simulator that keeps it empty longer than the chip does would nest without end. */
void usart_udre_work(void) __attribute__((used));
void usart_udre_work(void) {
    uint8_t r = job_run;
    if (r < 4) {
        run_t *run = &job_runs[r];
        while (run->len == 0) {
            if (++r == 4) break;
            run++;
        }
        if (r < 4) {
            UDR0 = *run->src++;
            run->len--;
            job_run = r;
            cli();
            UCSR0B |= _BV(UDRIE0);
            return;
        }
        job_run = 4;
    }
    uint8_t tail = tx_tail;
    if (tail == tx_head) return;
    UDR0 = tx_buf[tail];
    tx_tail = (uint8_t)((tail + 1) % TX_SIZE);
    cli();
    UCSR0B |= _BV(UDRIE0);
}

/* The converter's interrupt comes last in the chip's priority order and has only about 100 cycles
 * to spare at the highest sample rate, so no handler may hold interrupts off for long. The data
 * register empty interrupt stays raised until UDR0 is written, so this one cannot simply open
 * interrupts at its start: it masks itself first (12 cycles), then opens them and does its work. */
ISR(USART0_UDRE_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "lds r24, %[ucsrb]\n\t"
        "andi r24, %[mask]\n\t"
        "sts %[ucsrb], r24\n\t"
        "sei\n\t"
        "push r0\n\t"
        "push r1\n\t"
        "clr r1\n\t"
        "push r18\n\tpush r19\n\tpush r20\n\tpush r21\n\tpush r22\n\tpush r23\n\t"
        "push r25\n\tpush r26\n\tpush r27\n\tpush r30\n\tpush r31\n\t"
        "call usart_udre_work\n\t"
        "cli\n\t"
        "pop r31\n\tpop r30\n\tpop r27\n\tpop r26\n\tpop r25\n\t"
        "pop r23\n\tpop r22\n\tpop r21\n\tpop r20\n\tpop r19\n\tpop r18\n\t"
        "pop r1\n\t"
        "pop r0\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r24\n\t"
        "reti\n\t" ::[ucsrb] "n"(_SFR_MEM_ADDR(UCSR0B)),
        [mask] "n"(0xFF & ~_BV(UDRIE0)));
}
