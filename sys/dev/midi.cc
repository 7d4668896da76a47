// The MIDI layer of a system without MIDI devices: no units, and every device entry
// fails, so the sequencer opens with no output devices.
#include "dev/midi_if.h"
#include "kern/conf.h"
#include "kern/errno.h"

KERNEL_BEGIN

int
midi_unit_count(void)
{
	return 0;
}

int
midiopen(dev_t, int, int, struct lwp *)
{
	return ENXIO;
}

int
midiclose(dev_t, int, int, struct lwp *)
{
	return ENXIO;
}

void
midi_getinfo(dev_t, struct midi_info *)
{
}

int
midi_writebytes(int, u_char *, int)
{
	return ENXIO;
}

namespace {

int
midi_rw(dev_t, struct uio *, int)
{
	return ENXIO;
}

int
midi_ioctl(dev_t, u_long, caddr_t, int, struct lwp *)
{
	return ENXIO;
}

int
midi_poll(dev_t, int, struct lwp *)
{
	return 0;
}

int
midi_kqfilter(dev_t, struct knote *)
{
	return 1;
}

} // namespace

const struct cdevsw midi_cdevsw = {
	midiopen, midiclose, midi_rw, midi_rw, midi_ioctl, enodev, nullptr, midi_poll,
	enodev, midi_kqfilter, D_OTHER,
};

KERNEL_END
