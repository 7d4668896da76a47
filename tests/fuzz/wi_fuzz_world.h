/*
 * The Hermes/PRISM fuzz targets' world, over the 802.11 fuzz world: a wi interface
 * attached once over the chip model (delay() runs the model's clock), brought up in the
 * mode and firmware a case asks for, and the chip's interrupts delivered.
 */
#ifndef _TESTS_FUZZ_WI_FUZZ_WORLD_H_
#define _TESTS_FUZZ_WI_FUZZ_WORLD_H_

#include "dev/hermes.h"
#include "dev/ic/wivar.h"

namespace wifuzz {

/* The interface over a fresh chip of that firmware, up in the mode; null if it failed. */
vx::wi_softc *up(sim::Hermes::Firmware fw, int mode);
sim::Hermes *chip();
/* Runs the chip for us microseconds, taking its interrupts. */
void run_us(uint64_t us);
/* Stops the interface; false when something was left behind (buffers, references). */
bool down_and_check();

} // namespace wifuzz

#endif
