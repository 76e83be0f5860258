#include "usart.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <string.h>

/* The program sends a set-up of some 80 bytes at once, and now and then a second right behind it.
 * At the fastest rate, with the generator on and a frame going out, the main loop can be slow to
 * come round; 128 bytes (1.3 ms of the line) then lost lines of the second set-up. 192 holds both;
 * RAM still leaves over 1 KB for the stack. */
#define RX_SIZE 192
#define TX_SIZE 64

static volatile uint8_t rx_buf[RX_SIZE];
static volatile uint8_t rx_head, rx_tail;
/* One bit per ring slot: a byte was lost just before the byte stored there. A flood can lose
 * bytes at many places before the main loop reads the first of them, and every line that lost a
 * byte must be dropped, or a bad line that lost its stray comma or digit reads as a good one. */
static volatile uint8_t rx_gap[RX_SIZE / 8];

static volatile uint8_t tx_buf[TX_SIZE];
static volatile uint8_t tx_head, tx_tail;

/* A frame job is a list of runs sent one after the other: the header, the two runs of readings
 * (the ring of samples unrolled), and the two checksum bytes. The checksum is worked out by the
 * caller beforehand, so sending a byte is no more than moving it. */
typedef struct {
    const uint8_t *src;
    uint16_t len;
} run_t;
static run_t job_runs[4];
static uint8_t job_next;            /* the run to load once the current one is out */
static volatile uint8_t job_active; /* a frame is going out */
static uint8_t job_header[TV_FRAME_HEADER];
static uint8_t job_tail[2];

/* The run going out now; named in the handler's assembly. */
const uint8_t *tx_src __attribute__((used));
uint16_t tx_left __attribute__((used));

void usart_init(void) {
    /* U2X first: the rate follows from UBRR and U2X together, 16 MHz / (8 * (1 + 1)) = 1 Mbaud. */
    UCSR0A = _BV(U2X0);
    UBRR0H = 0;
    UBRR0L = 1;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

/* Takes every byte the receiver holds: after a wait behind the other handlers there can be two,
 * and the chip loses the next byte unless the first is taken within about two byte times (~320
 * cycles) of its arrival. About 45 cycles for one byte, 25 more for each further one. */
ISR(USART0_RX_vect) {
    do {
        /* The status belongs to the byte at the head of the FIFO: read it before the byte. */
        uint8_t status = UCSR0A;
        uint8_t b = UDR0;
        uint8_t head = rx_head;
        uint8_t next = (uint8_t)(head + 1);
        if (next == RX_SIZE) next = 0;
        if ((status & (_BV(FE0) | _BV(DOR0))) || next == rx_tail) {
            rx_gap[head >> 3] |= (uint8_t)(1u << (head & 7));
        } else {
            rx_buf[head] = b;
            rx_head = next;
        }
    } while (UCSR0A & _BV(RXC0));
}

uint8_t usart_read(uint8_t *byte, uint8_t *lost) {
    uint8_t tail = rx_tail;
    uint8_t bit = (uint8_t)(1u << (tail & 7));
    /* The loss mark and the head in one look: the handler marks a loss at the head, then stores
     * the byte there. Read apart, the byte could be taken without its mark, and the mark left
     * behind would spoil some good line a lap of the ring later. */
    uint8_t sreg = SREG;
    cli();
    uint8_t gap = rx_gap[tail >> 3] & bit;
    if (gap) rx_gap[tail >> 3] &= (uint8_t)~bit;
    uint8_t head = rx_head;
    SREG = sreg;
    *lost = gap != 0;
    if (tail == head) return 0;
    *byte = rx_buf[tail];
    rx_tail = (uint8_t)(tail + 1 == RX_SIZE ? 0 : tail + 1);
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
    job_next = 0;
    job_active = 1;
    UCSR0B |= _BV(UDRIE0);
}

uint8_t usart_frame_busy(void) { return job_active; }

uint8_t usart_idle(void) { return !job_active && tx_head == tx_tail; }

/* The slow half of the handler below, run when the current run is out: loads the next run of the
 * frame and sends its first byte, or sends a byte from the ring; returns 0 when there is nothing
 * to send and the interrupt is to rest. It runs with interrupts open (see below). */
uint8_t usart_udre_slow(void) __attribute__((used));
uint8_t usart_udre_slow(void) {
    if (job_active) {
        while (job_next < 4) {
            run_t *run = &job_runs[job_next++];
            if (run->len) {
                UDR0 = *run->src;
                tx_src = run->src + 1;
                tx_left = (uint16_t)(run->len - 1);
                return 1;
            }
        }
        job_active = 0;
    }
    uint8_t tail = tx_tail;
    if (tail == tx_head) return 0;
    UDR0 = tx_buf[tail];
    tx_tail = (uint8_t)((tail + 1) % TX_SIZE);
    return 1;
}

/* A frame goes out byte by byte from here, 100 000 times a second: the fast path (a byte of the
 * current run) takes about 50 cycles, so the line costs a third of the processor and no other
 * interrupt waits long. Only at the end of a run does it call the slow half, and that with the
 * other interrupts let in. */
ISR(USART0_UDRE_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r30\n\t"
        "push r31\n\t"
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "lds r30, tx_left\n\t"
        "lds r31, tx_left+1\n\t"
        "mov r24, r30\n\t"
        "or r24, r31\n\t"
        "breq 1f\n\t"
        "sbiw r30, 1\n\t"
        "sts tx_left+1, r31\n\t"
        "sts tx_left, r30\n\t"
        "lds r30, tx_src\n\t"
        "lds r31, tx_src+1\n\t"
        "ld r24, Z+\n\t"
        "sts %[udr], r24\n\t"
        "sts tx_src+1, r31\n\t"
        "sts tx_src, r30\n\t"
        "rjmp 2f\n\t"
        /* The slow half with interrupts open, so a received byte never waits behind it: this
         * interrupt is masked meanwhile (it asks again as long as the data register is free)
         * and let loose again when the slow half sent a byte. */
        "1:\n\t"
        "lds r24, %[ucsrb]\n\t"
        "andi r24, %[no_udrie]\n\t"
        "sts %[ucsrb], r24\n\t"
        "sei\n\t"
        "push r0\n\t"
        "push r1\n\t"
        "clr r1\n\t"
        "push r18\n\tpush r19\n\tpush r20\n\tpush r21\n\tpush r22\n\tpush r23\n\t"
        "push r25\n\tpush r26\n\tpush r27\n\t"
        "call usart_udre_slow\n\t"
        "pop r27\n\tpop r26\n\tpop r25\n\t"
        "pop r23\n\tpop r22\n\tpop r21\n\tpop r20\n\tpop r19\n\tpop r18\n\t"
        "pop r1\n\t"
        "pop r0\n\t"
        "cli\n\t"
        "tst r24\n\t"
        "breq 2f\n\t"
        "lds r24, %[ucsrb]\n\t"
        "ori r24, %[udrie]\n\t"
        "sts %[ucsrb], r24\n\t"
        "2:\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r24\n\t"
        "pop r31\n\t"
        "pop r30\n\t"
        "reti\n\t" ::[udr] "n"(_SFR_MEM_ADDR(UDR0)),
        [ucsrb] "n"(_SFR_MEM_ADDR(UCSR0B)), [udrie] "n"(_BV(UDRIE0)), [no_udrie] "n"((uint8_t)~_BV(UDRIE0)));
}
