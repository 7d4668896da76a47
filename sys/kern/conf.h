/*
 * Device switches: the block and character switch records, the tables indexed by major
 * number, and the name-to-major table. The built-in tables are per image
 * (sys/arch/vorir/compile/<board>/devsw.cc); the lookups are kern/subr_devsw.cc.
 */
#ifndef _KERN_CONF_H_
#define _KERN_CONF_H_

#include "kern/errno.h"
#include "kern/types.h"

KERNEL_BEGIN

struct buf;
struct knote;
struct lwp;
struct tty;
struct uio;

/* Switch types. */
#define D_OTHER	0
#define D_TAPE	1
#define D_DISK	2
#define D_TTY	3

struct bdevsw {
	int	(*d_open)(dev_t dev, int flags, int mode, struct lwp *l);
	int	(*d_close)(dev_t dev, int flags, int mode, struct lwp *l);
	void	(*d_strategy)(struct buf *bp);
	int	(*d_ioctl)(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
	int	(*d_dump)(dev_t dev, daddr_t blkno, caddr_t va, size_t size);
	int	(*d_psize)(dev_t dev);
	int	d_type;
};

struct cdevsw {
	int	(*d_open)(dev_t dev, int flags, int mode, struct lwp *l);
	int	(*d_close)(dev_t dev, int flags, int mode, struct lwp *l);
	int	(*d_read)(dev_t dev, struct uio *uio, int flags);
	int	(*d_write)(dev_t dev, struct uio *uio, int flags);
	int	(*d_ioctl)(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
	void	(*d_stop)(struct tty *tp, int flags);
	struct tty *(*d_tty)(dev_t dev);
	int	(*d_poll)(dev_t dev, int events, struct lwp *l);
	paddr_t	(*d_mmap)(dev_t dev, off_t off, int prot);
	int	(*d_kqfilter)(dev_t dev, struct knote *kn);
	int	d_type;
};

/*
 * The shared stubs of entries a driver does not implement, one overload per entry type,
 * so that no entry is ever called through a pointer of another type. A refused mapping
 * answers -1, the callers' "no page": an error number would pass for a page.
 */
inline int enodev(dev_t, int, int, struct lwp *) { return ENODEV; }		/* open, close */
inline int enodev(dev_t, struct uio *, int) { return ENODEV; }		/* read, write */
inline int enodev(dev_t, u_long, caddr_t, int, struct lwp *) { return ENODEV; } /* ioctl */
inline void enodev(struct tty *, int) {}					/* stop */
inline paddr_t enodev(dev_t, off_t, int) { return (paddr_t)-1; }		/* mmap */
inline int enodev(dev_t, struct knote *) { return ENODEV; }			/* kqfilter */
inline int nullop(dev_t, int, int, struct lwp *) { return 0; }		/* open, close */

#ifndef VORLIX_HOST
static_assert(sizeof(bdevsw) == 7 * 4, "bdevsw record");
static_assert(sizeof(cdevsw) == 11 * 4, "cdevsw record");
#endif

/* A driver name with its block and character majors (-1 = none); a null name is free. */
struct devsw_conv {
	const char	*d_name;
	int		d_bmajor;
	int		d_cmajor;
};

constexpr int SYS_BDEVSWS = 169;	/* built-in block majors 0..168 */
constexpr int SYS_CDEVSWS = 171;	/* built-in character majors 0..170 */
constexpr int NDEVSW_CONV0 = 73;
constexpr int MAXDEVSW = 4096;		/* majors are 12 bits */

/*
 * The built-in switch arrays of an image, built at compile time from rows of
 * {major, switch, driver name}. A row whose switch is null reserves the slot of a driver
 * that is not in the tree yet.
 */
template <class Sw> struct devsw_row {
	int		major;
	const Sw	*sw;
	const char	*name;
};

template <class Sw, int N> struct devsw_slots {
	const Sw *slot[N];
};

template <class Sw, int N, size_t R>
constexpr devsw_slots<Sw, N>
devsw_build(const devsw_row<Sw> (&rows)[R])
{
	devsw_slots<Sw, N> t{};
	for (size_t i = 0; i < R; i++)
		if (rows[i].major >= 0 && rows[i].major < N)
			t.slot[rows[i].major] = rows[i].sw;
	return t;
}

/* The image's rows (ended by a row with major -1) and the arrays built from them. */
extern const devsw_row<bdevsw> bdevsw0_rows[];
extern const devsw_row<cdevsw> cdevsw0_rows[];
extern devsw_slots<bdevsw, SYS_BDEVSWS> bdevsw0;
extern devsw_slots<cdevsw, SYS_CDEVSWS> cdevsw0;
extern struct devsw_conv devsw_conv0[NDEVSW_CONV0];

/* The current tables; they start as the built-in ones and only grow. */
extern const struct bdevsw **bdevsw;
extern const struct cdevsw **cdevsw;
extern int max_bdevsws;
extern int max_cdevsws;
extern struct devsw_conv *devsw_conv;
extern int max_devsw_convs;
extern const int sys_bdevsws;
extern const int sys_cdevsws;

int devsw_attach(const char *devname, const struct bdevsw *bdev, int *bmajor,
    const struct cdevsw *cdev, int *cmajor);
void devsw_detach(const struct bdevsw *bdev, const struct cdevsw *cdev);
const struct bdevsw *bdevsw_lookup(dev_t dev);
const struct cdevsw *cdevsw_lookup(dev_t dev);
int bdevsw_lookup_major(const struct bdevsw *bdev);
int cdevsw_lookup_major(const struct cdevsw *cdev);
const char *devsw_blk2name(int bmajor);
int devsw_name2blk(const char *name, char *devname, size_t devnamelen);
dev_t devsw_chr2blk(dev_t cdev);
dev_t devsw_blk2chr(dev_t bdev);

KERNEL_END

#endif
