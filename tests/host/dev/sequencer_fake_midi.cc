// The fake MIDI layer (see sequencer_fake_midi.h).
#include "sequencer_fake_midi.h"

#include "dev/midi_if.h"
#include "kern/errno.h"

namespace {
// Shared by the MIDI functions below and by the tests through units(). A unit's index here is its
// minor number.
std::vector<midifake::Unit> g_units;
}

namespace midifake {
std::vector<Unit> &units() { return g_units; }
void reset(int nunits)
{
	// assign destroys the old units, so open flags, captured bytes and any reference taken before
	// a reset are gone.
	g_units.assign(nunits, Unit());
	for (int i = 0; i < nunits; i++)
		g_units[i].name = "midi" + std::to_string(i);
}
} // namespace midifake

namespace vx {
int midi_unit_count(void) { return (int)g_units.size(); }

int midiopen(dev_t dev, int, int, struct lwp *)
{
	if (major(dev) != (uint32_t)MIDI_MAJOR || minor(dev) >= g_units.size())
		return ENXIO;
	midifake::Unit &u = g_units[minor(dev)];
	if (u.open_error)
		return u.open_error;
	u.open = true;
	return 0;
}

int midiclose(dev_t dev, int, int, struct lwp *)
{
	g_units.at(minor(dev)).open = false;
	return 0;
}

void midi_getinfo(dev_t dev, struct midi_info *mi)
{
	midifake::Unit &u = g_units.at(minor(dev));
	// The name is borrowed from the unit's string and holds only until reset() or a change of it.
	mi->name = u.name.c_str();
	mi->props = u.props;
}

int midi_writebytes(int unit, u_char *bf, int cc)
{
	midifake::Unit &u = g_units.at(unit);
	u.out.insert(u.out.end(), bf, bf + cc);
	return 0;
}
} // namespace vx
