/*
 * The console switch: kernel code reads and writes single characters through the record
 * cn_tab that the console driver installs. These calls work before the device attached,
 * at any level, from the debugger and from panic; they take no lock.
 */
#ifndef _DEV_CONS_H_
#define _DEV_CONS_H_

#include "kern/types.h"

KERNEL_BEGIN

/* A console driver's entries; any may be null except where noted. */
struct consdev {
	void	(*cn_probe)(struct consdev *cp);
	void	(*cn_init)(struct consdev *cp);
	int	(*cn_getc)(dev_t dev);		/* waits for a character */
	void	(*cn_putc)(dev_t dev, int c);
	void	(*cn_pollc)(dev_t dev, int on);
	void	(*cn_bell)(dev_t dev, u_int pitch, u_int period, u_int volume);
	void	(*cn_halt)(dev_t dev);
	void	(*cn_flush)(dev_t dev);
	dev_t	cn_dev;		/* NODEV until the driver attached */
	int	cn_pri;
};

extern struct consdev *cn_tab;

int cngetc(void);
void cnputc(int c);
void cnpollc(int on);
void nullcnpollc(dev_t dev, int on);
void cnbell(u_int pitch, u_int period, u_int volume);
void cnflush(void);
void cnhalt(void);
int cngetsn(char *cp, int size);

/* The console device (/dev/console, character major 0). */
struct cdevsw;
struct vnode;
extern const struct cdevsw cons_cdevsw;
extern struct vnode *cn_devvp[2];

/* The board's console hook, called first by main; the console was set up before. */
void consinit(void);

/*
 * The console magic sequence: a table of states, each expecting one input (a character,
 * or CNC_BREAK for a line BREAK) and naming the next state; CNS_TERM completes it.
 */
#define CNS_LEN		128
#define CNS_TERM	0x7f
#define CNC_BREAK	0x100
#define CNS_MAGIC_VAL(x)	((x) & 0x1ff)
#define CNS_MAGIC_NEXT(x)	(((x) >> 9) & 0x7f)

struct cnm_state {
	int			cnm_state;
	const uint16_t		*cnm_magic;
};

extern uint16_t cn_magic_states[CNS_LEN];

void cn_init_magic(struct cnm_state *cnm);
void cn_destroy_magic(struct cnm_state *cnm);
int cn_set_magic(const char *magic);
int cn_get_magic(char *buf, size_t len);

/*
 * Steps the recogniser over one input (a character or CNC_BREAK); 1 when that completed
 * the sequence, which has then entered the debugger if the console may do so. A
 * completing input is not to be passed on.
 */
int cn_check_magic(struct cnm_state *cnm, int k);

KERNEL_END

#endif
