/* The Mega 2560's pins as this firmware uses them. */
#ifndef BOARD_H
#define BOARD_H

#include <avr/io.h>

/* D10 = PB4 = OC2A: the generator's PWM. */
#define GEN_DDR DDRB
#define GEN_PORT PORTB
#define GEN_BIT PB4

/* D6 = PH3 = OC4A: the square wave. */
#define SQ_DDR DDRH
#define SQ_PORT PORTH
#define SQ_BIT PH3

/* D47 = PL2 = T5: the frequency counter's input. */
#define COUNT_DDR DDRL
#define COUNT_PORT PORTL
#define COUNT_BIT PL2

/* A8, A9, A10 = PK0, PK1, PK2: the 220 ohm, 2 kohm and 10 kohm references to the tip node. */
#define REF_DDR DDRK
#define REF_PORT PORTK
#define REF_MASK 0x07

/* A2 = PF2: the tip node, 1 kohm from the tip; driven low to discharge a capacitor. */
#define TIP_DDR DDRF
#define TIP_PORT PORTF
#define TIP_BIT PF2
#define TIP_PIN 2

#endif
