#include "dmm.h"

void dmm_init(void) {}
void dmm_select(char letter, uint8_t pin) {
    (void)letter;
    (void)pin;
}
void dmm_run(uint8_t on) { (void)on; }
void dmm_poll(uint32_t now) { (void)now; }
