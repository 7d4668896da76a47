/*
 * Pseudo-terminals: pairs of character devices around one tty. What is written to the
 * master is the slave's input; what the slave's discipline queues for output is what
 * the master reads. The table of pairs grows on demand up to kern.maxptys. The
 * multiplexor hands out free pairs with their names (tty_ptm.cc).
 */
#ifndef _KERN_TTY_PTY_H_
#define _KERN_TTY_PTY_H_

#include "kern/select.h"
#include "kern/types.h"

KERNEL_BEGIN

struct cdevsw;
struct lwp;
struct proc;
struct tty;
struct vattr;
struct vnode;

/* One pair, allocated at first use and kept until the system stops. */
struct pty_pair {
	struct tty		*pp_tty;
	int32_t			pp_flags;
	struct select_info	pp_read_sel;	/* master readers */
	struct select_info	pp_write_sel;	/* master writers */
	u_char			pp_send;	/* pending packet-mode status */
	u_char			pp_ucntl;	/* pending user-control command */
};

/* pp_flags */
constexpr int PTY_PACKET = 0x08;
constexpr int PTY_STOPPED = 0x10;	/* the slave's stop character stopped output */
constexpr int PTY_REMOTE = 0x20;
constexpr int PTY_NOSTOP = 0x40;	/* the slave does not use ^S/^Q (announced) */
constexpr int PTY_UCNTL = 0x80;

/* Packet-mode status bits (pp_send, the byte in front of a master read). */
constexpr int TIOCPKT_DATA = 0x00;
constexpr int TIOCPKT_FLUSHREAD = 0x01;
constexpr int TIOCPKT_FLUSHWRITE = 0x02;
constexpr int TIOCPKT_STOP = 0x04;
constexpr int TIOCPKT_START = 0x08;
constexpr int TIOCPKT_NOSTOP = 0x10;
constexpr int TIOCPKT_DOSTOP = 0x20;
constexpr int TIOCPKT_IOCTL = 0x40;	/* followed by the slave's termios */

constexpr int PTY_DEFAULT_LIMIT = 992;	/* kern.maxptys at start */
constexpr int PTY_ARRAY_SLACK = 10;	/* pointers beyond npty in every table */

extern struct pty_pair **pty_pairs;
extern int npty;
extern int pty_limit;

extern const struct cdevsw pts_cdevsw, ptc_cdevsw, ptm_cdevsw;

void ptyattach(int count);
int pty_check(int minor);
int pty_isfree(int minor);
int pty_maxptys(int value, int set);
struct pty_pair **pty_array_alloc(int n);
struct tty *ptytty(dev_t dev);
void ptcwakeup(struct tty *tp, int which);
/* kern.maxptys (55); the start-up's set-up routine calls it. */
void pty_sysctl_setup(void);

/* ---- The multiplexor and naming (tty_ptm.cc) ---- */

/* The name record of the multiplexor's request (40 bytes). */
struct ptmget {
	int32_t	cfd;		/* master descriptor */
	int32_t	sfd;		/* slave descriptor */
	char	cn[16];		/* master path */
	char	sn[16];		/* slave path */
};
static_assert(sizeof(struct ptmget) == 40, "the name record is 40 bytes");

struct pty_naming_ops {
	int	(*alloc_vnode)(const struct pty_naming_ops *ops, struct proc *p,
		    struct vnode **vpp, dev_t dev, char kind);
	int	(*make_name)(const struct pty_naming_ops *ops, char *buf, size_t size,
		    dev_t dev, char kind);
	void	(*get_attributes)(const struct pty_naming_ops *ops, struct proc *p,
		    struct vattr *vap);
	void	*arg;
};

extern const struct pty_naming_ops ptm_qoxpty;
extern const struct pty_naming_ops *pty_naming;
extern int pts_major, ptc_major;

constexpr int PTY_NAMED_MAX = 735;	/* the highest minor with a name */
constexpr uint32_t PTY_SLAVE_GID = 4;	/* the terminal group */
constexpr uint32_t PTY_SLAVE_MODE = 0620;

void ptmattach(int count);
dev_t pty_makedev(char kind, int minor);
dev_t pty_find_free(void);
int pty_vn_open(struct vnode *vp, struct proc *p);
int pty_master_fd_alloc(struct proc *p, int *fdp, dev_t *devp);
int pty_slave_fd_alloc(struct proc *p, int *fdp, dev_t dev);
int pty_grant_slave(struct proc *p, dev_t dev);
int pty_fill_ptmget(dev_t dev, int cfd, int sfd, void *data);
const struct pty_naming_ops *pty_sethandler(const struct pty_naming_ops *ops);

KERNEL_END

#endif
