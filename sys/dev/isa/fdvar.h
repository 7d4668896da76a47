/* The floppy controller and its drives: type table, softcs, entry points. */
#ifndef _DEV_ISA_FDVAR_H_
#define _DEV_ISA_FDVAR_H_

#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/callout.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disk.h"
#include "kern/queue.h"
#include "dev/rnd.h"
#include "dev/isa/isavar.h"

KERNEL_BEGIN

/* A request whose data is an fd_formb: a track to format. */
#define B_FORMAT	B_XXX

struct fd_type {
	int	sectrac;	/* sectors per track */
	int	heads;
	int	seccyl;		/* sectors per cylinder */
	int	secsize;	/* size code N: 128 << N bytes */
	int	datalen;	/* DTL */
	int	steprate;	/* first SPECIFY byte */
	int	gap1;		/* read/write gap */
	int	gap2;		/* format gap */
	int	cyls;
	int	size;		/* total sectors */
	int	step;		/* steps per cylinder */
	int	rate;		/* data-rate code */
	uint8_t	fillbyte;
	uint8_t	interleave;
	const char *name;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct fd_type) == 56, "an fd_type is 56 bytes");
#endif

#define FD_NTYPES	7
extern const struct fd_type fd_types[FD_NTYPES];

/* A format request's data. */
struct fd_formb {
	int	cyl, head;
	int	transfer_rate;		/* not sent to the controller */
	union {
		struct {
			uint8_t secshift, nsecs, gaplen, fillbyte;
			struct { uint8_t cylno, headno, secno, secsize; } idfields[36];
		} structured;
		uint8_t raw[4 + 4 * 36];
	} fd_formb_cmd;
};
static_assert(sizeof(struct fd_formb) == 160, "an fd_formb is 160 bytes");
#define fd_formb_secshift	fd_formb_cmd.structured.secshift
#define fd_formb_nsecs		fd_formb_cmd.structured.nsecs
#define fd_formb_gaplen		fd_formb_cmd.structured.gaplen
#define fd_formb_fillbyte	fd_formb_cmd.structured.fillbyte
#define fd_formb_cylno(i)	fd_formb_cmd.structured.idfields[i].cylno
#define fd_formb_headno(i)	fd_formb_cmd.structured.idfields[i].headno
#define fd_formb_secno(i)	fd_formb_cmd.structured.idfields[i].secno
#define fd_formb_secsize(i)	fd_formb_cmd.structured.idfields[i].secsize

/* Controller states. */
enum fdc_state {
	DEVIDLE = 0, MOTORWAIT, DOSEEK, SEEKWAIT, SEEKTIMEDOUT, SEEKCOMPLETE, DOIO, IOCOMPLETE,
	IOTIMEDOUT, DORESET, RESETCOMPLETE, RESETTIMEDOUT, DORECAL, RECALWAIT, RECALTIMEDOUT,
	RECALCOMPLETE, PROBING = -1,
};

struct fd_softc;

struct fdc_softc {
	struct device	sc_dev;
	void		*sc_ih;
	bus_space_tag_t	sc_iot;
	bus_space_handle_t sc_ioh;	/* base + 2, four ports */
	isa_chipset_tag_t sc_ic;
	struct callout	sc_timo_ch;
	struct callout	sc_intr_ch;
	bus_space_handle_t sc_fdctlioh;	/* base + 7 */
	int		sc_drq;
	bus_size_t	sc_maxiosize;
	struct fd_softc	*sc_fd[4];
	TailQHead<fd_softc> sc_drives;
	int		sc_state;
	int		sc_errors;
	uint8_t		sc_status[7];
	int		sc_known;
	int		sc_present;
	const struct fd_type *sc_knownfds[4];
	bus_space_handle_t sc_baseioh;	/* base, six ports */
};

struct fdc_attach_args {
	int		fa_drive;
	const struct fd_type *fa_deftype;
};

struct fd_softc {
	struct device	sc_dev;
	struct disk	sc_dk;
	const struct fd_type *sc_deftype;
	const struct fd_type *sc_type;
	struct fd_type	sc_type_copy;
	struct callout	sc_motoron_ch;
	struct callout	sc_motoroff_ch;
	int64_t		sc_blkno;	/* next block of the transfer */
	int		sc_bcount;	/* bytes left */
	int		sc_opts;
	int		sc_skip;	/* bytes already done */
	int		sc_nblks;	/* sectors of the piece in progress */
	int		sc_nbytes;	/* its bytes */
	int		sc_drive;
	int		sc_flags;
	int		sc_cylin;	/* -1: not known */
	void		*sc_sdhook;
	TailQEntry<fd_softc> sc_drivechain;
	int		sc_ops;		/* transfers served in a row */
	struct bufq	sc_q;
	int		sc_active;
	struct rnd_source rnd_source;
};

#define FD_OPEN		0x01
#define FD_MOTOR	0x02
#define FD_MOTOR_WAIT	0x04

/* Minor number: unit * 8 + type index. */
#define FDUNIT(dev)	((int)(minor(dev) / 8))
#define FDTYPE(dev)	((int)(minor(dev) % 8))

extern struct cfattach fdc_isa_ca, fd_ca;
extern struct cfdriver fdc_cd, fd_cd;
extern const struct bdevsw fd_bdevsw;
extern const struct cdevsw fd_cdevsw;

int	fdc_isa_probe(struct device *, struct cfdata *, void *);
void	fdc_isa_attach(struct device *, struct device *, void *);
void	fdcattach(struct fdc_softc *);
void	fdcfinishattach(struct device *);
int	fdprobe(struct device *, struct cfdata *, void *);
void	fdattach(struct device *, struct device *, void *);
int	fdprint(void *, const char *);
int	fdcintr(void *);
void	fdctimeout(void *);
void	fdcpseudointr(void *);
void	fdstrategy(struct buf *);
int	fdopen(dev_t, int, int, struct lwp *);
int	fdclose(dev_t, int, int, struct lwp *);
int	fdread(dev_t, struct uio *, int);
int	fdwrite(dev_t, struct uio *, int);
int	fdioctl(dev_t, u_long, caddr_t, int, struct lwp *);
void	fd_mountroot_hook(struct device *);
const struct fd_type *fd_dev_to_type(struct fd_softc *, dev_t);
int	out_fdc(bus_space_tag_t, bus_space_handle_t, uint8_t);
int	fdcresult(struct fdc_softc *);

KERNEL_END

#endif
