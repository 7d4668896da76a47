/*
 * What the sequencer needs of the MIDI layer: a unit count, open and close by device
 * number (character major 49), a unit's name and properties, and byte output. A MIDI
 * driver hands each received message to midiseq_in (dev/sequencer.h).
 *
 * No MIDI device is configured in this system: the layer is the stub of dev/midi.cc.
 */
#ifndef _DEV_MIDI_IF_H_
#define _DEV_MIDI_IF_H_

#include "kern/types.h"

KERNEL_BEGIN

struct cdevsw;
struct lwp;

constexpr int MIDI_MAJOR = 49;

/* Unit properties */
constexpr int MIDI_PROP_OUT_INTR = 0x1;
constexpr int MIDI_PROP_CAN_INPUT = 0x2;

struct midi_info {
	const char	*name;	/* null: none given */
	int		props;	/* MIDI_PROP_* */
};

int midi_unit_count(void);
int midiopen(dev_t dev, int flags, int mode, struct lwp *l);
int midiclose(dev_t dev, int flags, int mode, struct lwp *l);
void midi_getinfo(dev_t dev, struct midi_info *mi);
int midi_writebytes(int unit, u_char *bf, int cc);
extern const struct cdevsw midi_cdevsw;

KERNEL_END

#endif
