/*
 * Pipes: two ends, each a record behind an open file. The read end owns a ring of
 * pageable kernel memory; a big blocking write may instead lend its own pages to the
 * kernel, and the reader copies straight out of that loan window.
 */
#ifndef _KERN_PIPE_H_
#define _KERN_PIPE_H_

#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/select.h"
#include "kern/time.h"
#include "kern/types.h"

KERNEL_BEGIN

struct file;
struct lwp;
struct pool;
struct uio;
struct vm_page;

struct pipebuf {
	uint32_t	cnt;		/* bytes stored */
	uint32_t	in;		/* write index */
	uint32_t	out;		/* read index */
	uint32_t	size;		/* capacity */
	vaddr_t		base;		/* 0 on the write end */
};

struct pipemapping {
	vaddr_t		kva;		/* loan window */
	uint32_t	cnt;		/* bytes not yet read */
	uint64_t	pos;		/* read position within the window */
	int		npages;		/* window size in pages */
	struct vm_page	**pages;	/* the loaned pages */
};

struct pipe {
	struct lock		pipe_lock;
	struct pipebuf		pipe_buffer;
	struct pipemapping	pipe_map;
	struct select_info	pipe_sel;
	struct timeval		pipe_atime;
	struct timeval		pipe_mtime;
	struct timeval		pipe_ctime;
	pid_t			pipe_owner;
	struct pipe		*pipe_peer;
	uint32_t		pipe_state;
	int			pipe_busy;
};

/* pipe_state */
constexpr uint32_t PIPE_SIGIO = 0x1;
constexpr uint32_t PIPE_RWANT = 0x2;
constexpr uint32_t PIPE_WWANT = 0x4;
constexpr uint32_t PIPE_CLOSEWAIT = 0x8;
constexpr uint32_t PIPE_AT_EOF = 0x10;
constexpr uint32_t PIPE_NOTIFYNEXT = 0x20;
constexpr uint32_t PIPE_DIRECTW = 0x40;
constexpr uint32_t PIPE_DIRECTREADY = 0x80;

constexpr uint32_t PIPE_SIZE = 16384;		/* the read end's ring at creation */
constexpr uint32_t BIG_PIPE_SIZE = 65536;
constexpr uint32_t PIPE_DIRECT_CHUNK = 1024 * 1024;
constexpr uint32_t PIPE_MINDIRECT = 8192;
constexpr uint32_t PIPE_WAKEUP_LEVEL = 5461;	/* a read below it wakes a writer */
/* Writes up to this size are never split (also fpathconf's answer for pipes). */
constexpr uint32_t PIPE_ATOMIC = 512;

constexpr int KERN_PIPE = 56;
constexpr int KERN_PIPE_MAXKVASZ = 1;
constexpr int KERN_PIPE_LIMITKVA = 2;
constexpr int KERN_PIPE_MAXBIGPIPES = 3;
constexpr int KERN_PIPE_NBIGPIPES = 4;
constexpr int KERN_PIPE_KVASIZE = 5;

extern int maxkvasz;		/* kern.pipe.maxkvasz */
extern int maxloankvasz;	/* kern.pipe.maxloankvasz */
extern int maxbigpipes;		/* kern.pipe.maxbigpipes */
extern int nbigpipes;
extern int pipe_kvasize;	/* kern.pipe.kvasize */
extern struct pool pipe_pool;	/* "pipepl" */
extern const struct fileops pipe_fileops;

MALLOC_DECLARE(M_PIPE);		/* "pipe" */

struct sys_pipe_args;
int sys_pipe(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif
