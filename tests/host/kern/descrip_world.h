/*
 * The descriptor tests' world: process 0 with the real scheduler and clock, a test
 * process with its own table, LWPs of it that run on host stacks, and a small object with
 * its own fileops (a byte queue that records its calls, is made ready by the test or by
 * a callout standing for an interrupt, and takes knotes). Include after system and
 * GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_DESCRIP_WORLD_H_
#define _TESTS_HOST_KERN_DESCRIP_WORLD_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proc_world.h"
#include "sched_world.h"
#include "machine/standin_descrip.h"

#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/uio.h"

namespace descripworld {

using namespace vx;

/* The test object: readable while it holds bytes, always writable. */
struct TObj {
	std::deque<uint8_t> q;
	struct select_info sel{};
	std::vector<std::string> calls;
	std::vector<u_long> ioctls;
	std::vector<int> fcntl_flags;	/* the int given to each F_SETFL */
	int rw_error = 0;		/* returned by read and write after moving */
	size_t rw_limit = SIZE_MAX;	/* bytes one read or write moves at most */
	u_long fail_ioctl = 0;		/* this request answers ioctl_error */
	int ioctl_error = 0;
	int ioctl_result = 0;		/* what every other request answers */
	bool nonblock = false;
	int closes = 0;
	std::function<void()> in_read;	/* runs inside read, before moving */
	std::function<void()> in_poll;	/* runs after a poll that found nothing */
};

inline TObj *obj(struct file *fp) { return static_cast<TObj *>(fp->f_data); }

inline int
tobj_read(struct file *fp, off_t *off, struct uio *uio, struct ucred *, int flags)
{
	TObj *o = obj(fp);
	o->calls.push_back("read");
	if (o->in_read)
		o->in_read();
	if (o->q.empty() && uio->uio_resid != 0 && o->nonblock)
		return EWOULDBLOCK;
	size_t n = 0;
	while (!o->q.empty() && uio->uio_resid > 0 && n < o->rw_limit) {
		uint8_t c = o->q.front();
		if (uiomove(&c, 1, uio) != 0)
			return EFAULT;
		o->q.pop_front();
		n++;
	}
	if (flags & FO_UPDATE_OFFSET)
		*off += (off_t)n;
	return o->rw_error;
}

inline int
tobj_write(struct file *fp, off_t *off, struct uio *uio, struct ucred *, int flags)
{
	TObj *o = obj(fp);
	o->calls.push_back("write");
	size_t n = 0;
	while (uio->uio_resid > 0 && n < o->rw_limit) {
		uint8_t c;
		if (uiomove(&c, 1, uio) != 0)
			return EFAULT;
		o->q.push_back(c);
		n++;
	}
	if (flags & FO_UPDATE_OFFSET)
		*off += (off_t)n;
	return o->rw_error;
}

inline int
tobj_ioctl(struct file *fp, u_long com, void *data, struct proc *)
{
	TObj *o = obj(fp);
	o->ioctls.push_back(com);
	if (com == o->fail_ioctl && o->fail_ioctl != 0)
		return o->ioctl_error;
	if (com == FIONBIO)
		o->nonblock = *static_cast<int *>(data) != 0;
	if (com == FIONREAD)
		*static_cast<int *>(data) = (int)o->q.size();
	return o->ioctl_result;
}

inline int
tobj_fcntl(struct file *fp, u_int com, void *data, struct proc *)
{
	TObj *o = obj(fp);
	o->calls.push_back("fcntl");
	if (com == 4)
		o->fcntl_flags.push_back(*static_cast<int *>(data));
	return 0;
}

inline int
tobj_poll(struct file *fp, int events, struct proc *p)
{
	TObj *o = obj(fp);
	int revents = events & (POLLOUT | POLLWRNORM);
	if (!o->q.empty())
		revents |= events & (POLLIN | POLLRDNORM);
	else if (events & (POLLIN | POLLRDNORM)) {
		selrecord(p, &o->sel);
		if (o->in_poll)
			o->in_poll();
	}
	return revents;
}

inline int
tobj_stat(struct file *fp, struct vx::stat *st, struct proc *)
{
	st->st_size = (int64_t)obj(fp)->q.size();
	st->st_mode = S_IFIFO;
	return 0;
}

inline int
tobj_close(struct file *fp, struct proc *)
{
	obj(fp)->closes++;
	obj(fp)->calls.push_back("close");
	return 0;
}

inline void
tobj_kq_detach(struct knote *kn)
{
	klist_remove(&obj(kn->kn_fp)->sel.sel_klist, kn);
}

inline int
tobj_kq_event(struct knote *kn, long)
{
	kn->kn_kevent.data = (int64_t)obj(kn->kn_fp)->q.size();
	return kn->kn_kevent.data > 0;
}

inline const struct filtops tobj_read_filtops = {1, nullptr, tobj_kq_detach, tobj_kq_event};

inline int
tobj_kqfilter(struct file *fp, struct knote *kn)
{
	if (kn->kn_kevent.filter != EVFILT_READ)
		return EINVAL;
	kn->kn_filtops = &tobj_read_filtops;
	klist_insert(&obj(fp)->sel.sel_klist, kn);
	return 0;
}

inline const struct fileops tobj_ops = {tobj_read, tobj_write, tobj_ioctl, tobj_fcntl,
    tobj_poll, tobj_stat, tobj_close, tobj_kqfilter};

/* Bytes arrive: the object wakes its selectors and fires its knotes. */
inline void
make_ready(TObj *o, const std::string &bytes)
{
	for (char c : bytes)
		o->q.push_back((uint8_t)c);
	selwakeup(&o->sel);
	knote(o->sel.sel_klist, 0);
}

class World {
public:
	ProcWorld pw;
	proc *p = nullptr;	/* the test process */
	std::vector<std::unique_ptr<TObj>> objs;
	std::vector<std::unique_ptr<lwp>> lwps;
	std::vector<std::unique_ptr<std::function<void()>>> bodies;

	World()
	{
		vxhost::reset();
		vxhost::descrip_standin_reset();
		static bool pools;
		if (!pools) {
			filedesc_init();
			pools = true;
		}
		list_init(&filehead);
		nfiles = 0;
		maxfiles = 1772;
		nselcoll = 0;
		kq_timer_count = 0;
		pw.boot();
		schedworld::start_clock();
		lwp0.l_cpu = &cpu_info_store;
		lwp0.l_stat = LSONPROC;
		lwp0.l_flag = L_INMEM;
		lwp0.l_priority = lwp0.l_usrpri = PUSER;
		proc0.p_nrlwps = 1;
		curlwp = &lwp0;
		microtime(&cpu_info_store.spc_runtime);
		p = pw.spawn(&proc0);
		p->p_fd = fdinit(p);
		p->p_cwdi = cwdinit(&proc0);
		::strcpy(p->p_comm, "tester");
	}
	~World()
	{
		curlwp = nullptr;
		vxhost::switch_reset();
		cold = 1;
	}

	/* A new test object in q's table, open with the given FF_ bits. */
	int open_obj(proc *q, uint32_t flags, TObj **op = nullptr)
	{
		objs.push_back(std::make_unique<TObj>());
		TObj *o = objs.back().get();
		struct file *fp;
		int fd;
		int error = pw.as(q, [&](lwp *) { return falloc(q, &fp, &fd); });
		if (error != 0)
			return -error;
		fp->f_flags = flags;
		fp->f_type = FT_MISC;
		fp->f_ops = &tobj_ops;
		fp->f_data = o;
		fp->f_state &= ~FILE_LARVAL;
		file_unuse(fp, q);
		if (op != nullptr)
			*op = o;
		return fd;
	}

	/* A system call of p made by the test body (it must not sleep). */
	int call(sy_call_t *fn, const void *args, register_t *rv = nullptr)
	{
		return pw.call(p, fn, args, rv);
	}

	/* Runs body on a new LWP of q (default the test process) at once. */
	lwp *run(std::function<void()> body, proc *q = nullptr, int pri = PUSER)
	{
		lwps.push_back(std::make_unique<lwp>());
		lwp *l = lwps.back().get();
		schedworld::init_lwp(l, q != nullptr ? q : p, pri, LSIDL);
		bodies.push_back(std::make_unique<std::function<void()>>(std::move(body)));
		cpu_lwp_fork(&lwp0, l, nullptr, 0, schedworld::World::run_body, bodies.back().get());
		int s = splhigh();
		setrunnable(l);
		splx(s);
		return l;
	}
	void settle()
	{
		while (sched_whichqs != 0)
			yield();
	}
	/* Lets the clock run for n ticks (the idle loop drives hardclock). */
	void ticks(int n)
	{
		int until = hardclock_ticks + n;
		while (hardclock_ticks < until)
			(void)tsleep(&until, PUSER, "tick", until - hardclock_ticks);
	}
	struct filedesc *fdp() { return p->p_fd; }
};

} // namespace descripworld

#endif
