// The MIDI stub layer, and the sequencer over it as this system is configured: no MIDI
// units, so timer events work and every device event fails.
#include <gtest/gtest.h>

#include <vector>

#include "machine/host.h"
#include "machine/standin_rnd_dev.h"
#include "rnd_dev_fakes.h"

#include "dev/midi_if.h"
#include "dev/sequencer.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/time.h"
#include "kern/uio.h"

using namespace vx;

extern int vxtest_malloc_live;

namespace {

TEST(MidiStub, EveryEntryFails)
{
	EXPECT_EQ(0, midi_unit_count());
	vx::dev_t d = makedev(MIDI_MAJOR, 0);
	EXPECT_EQ(ENXIO, midiopen(d, 1, 0, nullptr));
	EXPECT_EQ(ENXIO, midiclose(d, 1, 0, nullptr));
	u_char b[2] = {0x90, 0};
	EXPECT_EQ(ENXIO, midi_writebytes(0, b, 2));
	midi_info mi = {"unchanged", 7};
	midi_getinfo(d, &mi);
	EXPECT_STREQ("unchanged", mi.name);
	EXPECT_EQ(ENXIO, midi_cdevsw.d_open(d, 1, 0, nullptr));
	EXPECT_EQ(D_OTHER, midi_cdevsw.d_type);
}

TEST(MidiStub, SequencerOpensWithNoDevices)
{
	static bool once = (callout_startup(), true);
	(void)once;
	vxhost::reset();
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EWOULDBLOCK; });
	sequencerattach(1);
	vx::dev_t d = makedev(SEQUENCER_MAJOR, 0);
	ASSERT_EQ(0, sequenceropen(d, 3, 0, nullptr));
	EXPECT_EQ(0, seqdevs[0].nmidi);
	int n = -1;
	EXPECT_EQ(0, sequencerioctl(d, SEQUENCER_NRMIDIS, (caddr_t)&n, 0, nullptr));
	EXPECT_EQ(0, n);
	synth_info si = {};
	EXPECT_EQ(EINVAL, sequencerioctl(d, SEQUENCER_INFO, (caddr_t)&si, 0, nullptr));

	/* A note-on is queued and played: it fails with ENXIO, silently. */
	uint8_t note[8] = {0x93, 0, 0x90, 0, 60, 100, 0, 0};
	iovec iov = {note, 8};
	uio u = {&iov, 1, 0, 8, UIO_SYSSPACE, UIO_WRITE, nullptr};
	EXPECT_EQ(0, sequencerwrite(d, &u, 0));
	EXPECT_EQ(0u, u.uio_resid);
	EXPECT_EQ(0u, seqdevs[0].outq.count);
	EXPECT_EQ(ENXIO, sequencerioctl(d, SEQUENCER_OUTOFBAND, (caddr_t)note, 0, nullptr));

	/* Timer events still work. */
	uint8_t wait[8] = {0x81, 2, 0, 0, 100, 0, 0, 0};
	EXPECT_EQ(0, sequencerioctl(d, SEQUENCER_OUTOFBAND, (caddr_t)wait, 0, nullptr));
	EXPECT_EQ(1, seqdevs[0].timeout);
	EXPECT_EQ(0, sequencerclose(d, 3, 0, nullptr));
	EXPECT_EQ(0, vxtest_malloc_live);
}

} // namespace
