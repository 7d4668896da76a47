/*
 * The sequencer (character major 50): timed 8-byte events written by a program are
 * queued and played on the MIDI units at their time; incoming MIDI messages come back
 * as time-stamped events. Minor bit 0x80 selects the old 4-byte event format.
 *
 * Queues and wait flags are touched at ipl_bio, where MIDI input may arrive; the timer
 * callout plays the queue from softclock. One process has the device open at a time.
 */
#ifndef _DEV_SEQUENCER_H_
#define _DEV_SEQUENCER_H_

#include "kern/callout.h"
#include "kern/select.h"
#include "kern/types.h"

KERNEL_BEGIN

struct cdevsw;
struct device;
struct knote;
struct lwp;
struct uio;

constexpr int SEQUENCER_MAJOR = 50;
constexpr int SEQ_MAXQ = 256;		/* events per queue */
constexpr int SEQ_OLDFMT_MINOR = 0x80;

/* The unit of reading and writing. */
struct seq_event_rec {
	u_char	arr[8];
};
static_assert(sizeof(struct seq_event_rec) == 8, "sequencer event");

/* Event commands (byte 0). */
constexpr u_char SEQ_CMD_PUTC = 0x05;		/* byte 1 data, byte 2 device */
constexpr u_char SEQ_CMD_LOCAL = 0x80;
constexpr u_char SEQ_CMD_TIMING = 0x81;		/* byte 1 timer command, bytes 4-7 parameter */
constexpr u_char SEQ_CMD_CHN_COMMON = 0x92;	/* device, MIDI command, channel, p1, -, p2 (16) */
constexpr u_char SEQ_CMD_CHN_VOICE = 0x93;	/* device, MIDI command, channel, note, parameter */
constexpr u_char SEQ_CMD_SYSEX = 0x94;		/* device, six data bytes ended by 0xff */
constexpr u_char SEQ_CMD_FULLSIZE = 0xfd;	/* key (16), device (16), length (32) */
constexpr uint16_t SEQ_SYSEX_PATCH = 0x05fd;

/* Old-format commands. */
constexpr u_char SEQOLD_NOTEOFF = 0, SEQOLD_NOTEON = 1, SEQOLD_WAIT = 2, SEQOLD_PGMCHANGE = 3,
    SEQOLD_SYNCTIMER = 4, SEQOLD_MIDIPUTC = 5;

/* Timer commands. */
constexpr u_char TMR_RESET = 0, TMR_WAIT_REL = 1, TMR_WAIT_ABS = 2, TMR_STOP = 3,
    TMR_START = 4, TMR_CONTINUE = 5, TMR_TEMPO = 6, TMR_ECHO = 8;

/* MIDI status bytes. */
constexpr u_char MIDI_NOTEOFF = 0x80, MIDI_NOTEON = 0x90, MIDI_KEY_PRESSURE = 0xa0,
    MIDI_CTL_CHANGE = 0xb0, MIDI_PGM_CHANGE = 0xc0, MIDI_CHN_PRESSURE = 0xd0,
    MIDI_PITCH_BEND = 0xe0, MIDI_SYSEX_START = 0xf0, MIDI_SYSEX_END = 0xf7;
constexpr int MIDI_HALF_VEL = 64;

/* Control requests. */
constexpr u_long SEQUENCER_RESET = 0x20005100;
constexpr u_long SEQUENCER_SYNC = 0x20005101;
constexpr u_long SEQUENCER_INFO = 0xc0385102;
constexpr u_long SEQUENCER_CTRLRATE = 0xc0045103;
constexpr u_long SEQUENCER_NRSYNTHS = 0x4004510a;
constexpr u_long SEQUENCER_NRMIDIS = 0x4004510b;
constexpr u_long SEQUENCER_THRESHOLD = 0x8004510d;
constexpr u_long SEQUENCER_PANIC = 0x20005111;
constexpr u_long SEQUENCER_OUTOFBAND = 0x80085112;
constexpr u_long SEQUENCER_GETTIME = 0x40045113;
constexpr u_long SEQUENCER_TMR_TIMEBASE = 0xc0045401;
constexpr u_long SEQUENCER_TMR_START = 0x20005402;
constexpr u_long SEQUENCER_TMR_STOP = 0x20005403;
constexpr u_long SEQUENCER_TMR_CONTINUE = 0x20005404;
constexpr u_long SEQUENCER_TMR_TEMPO = 0xc0045405;
constexpr u_long SEQUENCER_TMR_SOURCE = 0xc0045406;
constexpr u_long SEQUENCER_TMR_METRONOME = 0x80045407;

/* The device-information record: 56 bytes. */
struct synth_info {
	char		name[30];
	char		pad[2];
	int32_t		device;		/* in: the device index */
	int32_t		synth_type;	/* 2: MIDI */
	int32_t		synth_subtype;
	int32_t		nr_voices;
	int32_t		instr_bank_size;
	uint32_t	capabilities;
};
static_assert(sizeof(struct synth_info) == 56, "device-information record");
constexpr int SYNTH_TYPE_MIDI = 2;
constexpr uint32_t SYNTH_CAP_INPUT = 0x4;

struct sequencer_softc;

/* One opened MIDI unit (M_DEVBUF). */
struct seq_midi_dev {
	char			name[32];
	int			subtype;
	uint32_t		capabilities;
	int			nr_voices;
	int			instr_bank_size;
	int			unit;
	u_char			last_cmd;	/* running status: last status byte sent */
	struct sequencer_softc	*seq;
};

struct sequencer_queue {
	struct seq_event_rec	buf[SEQ_MAXQ];
	u_int			in, out, count;
};

struct sequencer_timer {
	struct timeval	start, stop;
	int		tempo;		/* beats per minute */
	int		timebase;	/* divisions per beat */
	int		last;		/* last wait, divisions */
	int		usperdiv;	/* microseconds per division */
	int		running;
};

struct sequencer_softc {
	struct device		*sc_dev;
	struct device		*hwdev;
	struct callout		sc_callout;
	int			isopen;
	int			flags;		/* FREAD | FWRITE of the open */
	int			mode;		/* SEQ_NEW or SEQ_OLD */
	int			rchan;		/* wait flags; their addresses are the channels */
	int			wchan;
	struct select_info	wsel;
	struct select_info	rsel;
	pid_t			async;		/* SIGIO goes to this process; 0 none */
	int			doingsysex;
	int			nmidi;
	struct seq_midi_dev	**devs;
	struct sequencer_timer	timer;
	struct sequencer_queue	outq;
	int			lowat;
	int			timeout;	/* the callout is armed for a timer wait */
	struct sequencer_queue	inq;
	int			input_stamp;	/* divisions of the last input event; -1 none */
};
constexpr int SEQ_OLD = 0;
constexpr int SEQ_NEW = 1;

extern struct sequencer_softc seqdevs[1];

void sequencerattach(int n);

int sequenceropen(dev_t dev, int flags, int ifmt, struct lwp *l);
int sequencerclose(dev_t dev, int flags, int ifmt, struct lwp *l);
int sequencerread(dev_t dev, struct uio *uio, int ioflag);
int sequencerwrite(dev_t dev, struct uio *uio, int ioflag);
int sequencerioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
int sequencerpoll(dev_t dev, int events, struct lwp *l);
int sequencerkqfilter(dev_t dev, struct knote *kn);
extern const struct cdevsw sequencer_cdevsw;

/* The timer callout: plays on after a wait, wakes writers below the low-water mark. */
void seq_timeout(void *arg);

/* MIDI side: a driver passes each received message (status and data bytes). */
void midiseq_in(struct seq_midi_dev *md, const u_char *msg, int len);

/* The MIDI encoding of the channel messages, with running status; 0 or an error. */
int midiseq_noteon(struct seq_midi_dev *md, int chan, int key, int vel);
int midiseq_noteoff(struct seq_midi_dev *md, int chan, int key, int vel);
int midiseq_keypressure(struct seq_midi_dev *md, int chan, int key, int pressure);
int midiseq_pgmchange(struct seq_midi_dev *md, int chan, int prog);
int midiseq_chnpressure(struct seq_midi_dev *md, int chan, int pressure);
int midiseq_ctlchange(struct seq_midi_dev *md, int chan, int ctrl, int value);
int midiseq_pitchbend(struct seq_midi_dev *md, int chan, int value);
int midiseq_putc(struct seq_midi_dev *md, int data);

KERNEL_END

#endif
