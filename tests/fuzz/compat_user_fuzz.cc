// User input to the old interfaces and the module device, by the first byte (mod 4):
// 0 and 1, old message headers with their iovec counts, names and access rights through
// the 4.3 sendmsg and recvmsg conversions (the current calls they reach are stand-ins
// that check what the conversion built in the stack gap and, for a receive, hand back
// arbitrary control data and lengths); 2, old terminal requests on a test terminal
// (ttioctl a stand-in that checks what the translation hands on); 3, module device
// requests whose module code is a host function reading its text. No copy may leave its
// record, the gap, or a module's areas (each allocated to its exact size), and when the
// device is closed and every module unloaded, nothing is left.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "compat/common/compat_util.h"
#include "compat/common/tty_43.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/exec.h"
#include "kern/filio.h"
#include "kern/ksyms.h"
#include "kern/lkm.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/termios.h"
#include "kern/tty.h"
#include "kern/ttycom.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "compat/sys/socket.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/systm.h"

namespace {

/* User memory: addresses [kBase, kBase + kArena); the stack gap is its top 4096 bytes. */
constexpr uint32_t kBase = 0x10000;
constexpr uint32_t kArena = 16384;
uint8_t arena[kArena];
const uint8_t *reply;	/* what the receive stand-in hands back */
size_t reply_len;
uint32_t rights_len;	/* the old header's access-rights length */

bool
in_arena(uintptr_t u, size_t n)
{
	return u >= kBase && n <= kArena && u - kBase <= kArena - n;
}

uint32_t
gap_start()
{
	return kBase + kArena - (uint32_t)vx::STACKGAPLEN;
}

bool
in_gap(uint32_t u, size_t n)
{
	return u >= gap_start() && in_arena(u, n);
}

uint32_t
word(const uint8_t *p)
{
	uint32_t w;
	memcpy(&w, p, 4);
	return w;
}

} // namespace

namespace vx {
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
int
copyin(const void *u, void *k, size_t n)
{
	if (!in_arena((uintptr_t)u, n))
		return EFAULT;
	::memcpy(k, arena + ((uintptr_t)u - kBase), n);
	return 0;
}
int
copyout(const void *k, void *u, size_t n)
{
	if (!in_arena((uintptr_t)u, n))
		return EFAULT;
	::memcpy(arena + ((uintptr_t)u - kBase), k, n);
	return 0;
}
int
copyinstr(const void *u, void *k, size_t len, size_t *done)
{
	for (size_t i = 0; i < len; i++) {
		if (!in_arena((uintptr_t)u + i, 1))
			return EFAULT;
		char c = (char)arena[(uintptr_t)u + i - kBase];
		static_cast<char *>(k)[i] = c;
		if (c == '\0') {
			if (done != nullptr)
				*done = i + 1;
			return 0;
		}
	}
	return ENAMETOOLONG;
}
int sys_accept(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_sendto(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_recvfrom(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_getpeername(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }
int sys_getsockname(struct lwp *, const void *, register_t *) { return EOPNOTSUPP; }

// What the conversion built must lie in the gap and say what the old header said.
int
sys_sendmsg(struct lwp *, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_sendmsg_args *>(v);
	struct msghdr m;
	if (!in_gap(uap->msg, sizeof(m)))
		abort();
	::memcpy(&m, arena + (uap->msg - kBase), sizeof(m));
	if (m.msg_name != 0) {
		if (m.msg_namelen > SOCKNAME_43_MAX || !in_gap(m.msg_name, m.msg_namelen))
			abort();
		if (m.msg_namelen >= 1 && arena[m.msg_name - kBase] != m.msg_namelen)
			abort();
	}
	if (m.msg_control != 0) {
		if (m.msg_controllen < CMSG_RIGHTS_HDR_43 ||
		    m.msg_controllen > CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX ||
		    !in_gap(m.msg_control, m.msg_controllen))
			abort();
		std::vector<uint8_t> c(arena + (m.msg_control - kBase),
		    arena + (m.msg_control - kBase) + m.msg_controllen);
		int n = -1;
		if (cmsg_rights_check(c.data(), (int)c.size(), &n) != 0)
			abort();
		/* Exactly the descriptors given: padding never passes as one. */
		if ((uint32_t)n != (m.msg_controllen - CMSG_RIGHTS_HDR_43) / 4 ||
		    (uint32_t)n != rights_len / 4)
			abort();
	}
	*retval = 0;
	return 0;
}

// A receive answers with the fuzzer's control data and lengths, however wrong.
int
sys_recvmsg(struct lwp *, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_recvmsg_args *>(v);
	struct msghdr m;
	if (!in_gap(uap->msg, sizeof(m)))
		abort();
	::memcpy(&m, arena + (uap->msg - kBase), sizeof(m));
	if (reply_len >= 8) {
		m.msg_namelen = word(reply);
		uint32_t clen = word(reply + 4);
		if (m.msg_control != 0) {
			if (!in_gap(m.msg_control, m.msg_controllen))
				abort();
			size_t n = reply_len - 8 < m.msg_controllen ? reply_len - 8 : m.msg_controllen;
			::memcpy(arena + (m.msg_control - kBase), reply + 8, n);
			m.msg_controllen = clen;
		}
	}
	::memcpy(arena + (uap->msg - kBase), &m, sizeof(m));
	*retval = 0;
	return 0;
}
int
cmsg_rights_check(const void *data, int len, int *np)
{
	struct cmsghdr cm;
	if (len < (int)sizeof(cm))
		return EINVAL;
	::memcpy(&cm, data, sizeof(cm));
	if (cm.cmsg_type != SCM_RIGHTS || cm.cmsg_level != SOL_SOCKET || cm.cmsg_len != (uint32_t)len)
		return EINVAL;
	*np = (int)((cm.cmsg_len - CMSG_ALIGN_HDR) / 4);
	return 0;
}

// The terminal world: ttioctl takes what the translation hands on and checks it.
namespace {
struct tt_call {
	u_long cmd;
	struct termios t;
	int value;
};
std::vector<tt_call> tt_calls;
} // namespace
int
ttioctl(struct tty *tp, u_long cmd, caddr_t data, int, struct proc *)
{
	tt_call c = {cmd, {}, 0};
	if (cmd == TIOCSETA || cmd == TIOCSETAF) {
		::memcpy(&c.t, data, sizeof c.t);
		tp->t_termios = c.t;
	} else if (cmd == TIOCSETD || cmd == TIOCCONS) {
		::memcpy(&c.value, data, sizeof c.value);
	} else {
		abort();
	}
	tt_calls.push_back(c);
	return 0;
}
int
ttspeedtab(int speed, const struct speedtab *table)
{
	for (; table->sp_speed != -1; table++)
		if (table->sp_speed == speed)
			return table->sp_code;
	return -1;
}
int printf(const char *, ...) { return 0; }
void db_printf(const char *, ...) {}

// The module world: host memory for the areas, each exactly its size; registries that
// accept; module code that reads what the fuzzer loaded as its text.
namespace {
std::map<vaddr_t, vsize_t> areas;
bool root = true;
bool final_unloads;
struct Instance {
	union {
		struct lkm_any any;
		struct lkm_syscall sc;
		struct lkm_vfs vfs;
		struct lkm_dev dev;
		struct lkm_exec ex;
		struct lkm_compat co;
		struct lkm_drv drv;
	} rec;
	char name[8];
	bool refuse;
	struct cfdriver *drivers[3];
	struct cfattach *attaches[3];
	struct lkm_cfattach groups[2];
};
std::vector<std::unique_ptr<Instance>> instances;
struct cfdriver drv[2];
struct cfattach att[2];
struct cfdata cf_mod[1];
const struct emul mod_emul = {"modemul", nullptr, 0, nullptr, 0, 0, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
int mod_call(struct lwp *, const void *, register_t *) { return 0; }
const struct sysent mod_sysent = {1, 4, 0, mod_call};
const struct sysent wide_sysent = {9, 36, 0, mod_call};
struct sysent initial_sysent[SYS_NSYSENT];
} // namespace
struct malloc_type M_DEVBUF[1];
void *
malloc(unsigned long size, struct malloc_type *, int flags)
{
	void *p = std::malloc(size ? size : 1);
	if (p != nullptr && (flags & M_ZEROED))
		::memset(p, 0, size ? size : 1);
	return p;
}
void free(void *addr, struct malloc_type *) { std::free(addr); }
int securelevel;
int lwp_suser(struct lwp *) { return root ? 0 : EPERM; }
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *) { return EINTR; }
void wakeup(const volatile void *) {}
int seltrue(dev_t, int events, struct lwp *) { return events; }
int seltrue_kqfilter(dev_t, struct knote *) { return 1; }
struct vm_map *kernel_map;
struct uvm uvm;
vaddr_t
uvm_km_kmemalloc1(struct vm_map *, struct uvm_object *, vsize_t size, vsize_t, uint64_t, int)
{
	if (size == 0 || size > (1u << 20))	/* more than the map can give */
		return 0;
	vaddr_t a = (vaddr_t)std::malloc(size);
	areas[a] = size;
	return a;
}
void
uvm_km_free(struct vm_map *, vaddr_t addr, vsize_t size)
{
	auto it = areas.find(addr);
	if (it == areas.end() || it->second != size)
		abort();
	areas.erase(it);
	std::free(reinterpret_cast<void *>(addr));
}
int vfs_attach(struct vfsops *) { return 0; }
int vfs_detach(struct vfsops *) { return 0; }
int exec_add(struct execsw *, const char *) { return 0; }
int exec_remove(const struct execsw *) { return 0; }
int emul_register(const struct emul *, int) { return 0; }
int emul_unregister(const char *) { return 0; }
int
devsw_attach(const char *, const struct bdevsw *, int *b, const struct cdevsw *, int *c)
{
	*b = 4;
	*c = 36;
	return 0;
}
void devsw_detach(const struct bdevsw *, const struct cdevsw *) {}
int config_cfdriver_attach(struct cfdriver *cd) { return cd == &drv[1] ? EEXIST : 0; }
int config_cfdriver_detach(struct cfdriver *) { return 0; }
int config_cfattach_attach(const char *, struct cfattach *ca) { return ca == &att[1] ? EEXIST : 0; }
int config_cfattach_detach(const char *, struct cfattach *) { return 0; }
int config_cfdata_attach(struct cfdata *, int) { return 0; }
int config_cfdata_detach(struct cfdata *) { return 0; }
struct sysent sysent[SYS_NSYSENT];
int sys_lkmnosys(struct lwp *, const void *, register_t *) { return ENOSYS; }

// A module's code: its first text bytes at the entry say what it is.
int
lkm_call_entry(struct lkm_module_entry *e, int cmd)
{
	if (e->entry < e->area || e->entry - e->area >= e->size)
		abort();	/* ready lets only the reserved text run */
	uint8_t c[10] = {};
	vsize_t off = e->entry - e->area;
	::memcpy(c, reinterpret_cast<const void *>(e->entry),
	    e->size - off < sizeof c ? e->size - off : sizeof c);
	if (e->private_ == nullptr) {
		if (c[9] == 0xff)
			return 0;	/* a module that never describes itself */
		auto in = std::make_unique<Instance>();
		::memset(in.get(), 0, sizeof(Instance));
		in->name[0] = 'm';
		in->name[1] = (char)('0' + c[1] % 4);
		int kind = c[0] % 10 == 9 ? -1 : c[0] % 10;
		int slot = (c[2] & 0x80) ? -1 : 200 + c[2] % 180;
		in->rec.any = {kind, in->name, slot, (c[3] & 1) ? LKM_VERSION : c[3],
		    (c[4] & 1) ? OSREVISION : 0, (c[5] & 1) ? ",DIAGNOSTIC" : ",X"};
		in->refuse = c[6] & 1;
		in->rec.sc.lkm_sysent = kind == LM_SYSCALL ? ((c[7] & 1) ? &wide_sysent : &mod_sysent)
		    : in->rec.sc.lkm_sysent;
		if (kind == LM_DEV) {
			in->rec.dev.lkm_bdevmaj = in->rec.dev.lkm_cdevmaj = -1;
			in->rec.dev.lkm_devname = in->name;
		} else if (kind == LM_EXEC) {
			in->rec.ex.lkm_emul = "modemul";
		} else if (kind == LM_COMPAT) {
			in->rec.co.lkm_compat = &mod_emul;
		} else if (kind == LM_DRV) {
			in->drivers[0] = &drv[c[8] & 1];
			in->drivers[1] = &drv[(c[8] >> 1) & 1];
			in->attaches[0] = &att[(c[8] >> 2) & 1];
			in->attaches[1] = &att[(c[8] >> 3) & 1];
			in->groups[0] = {"drv", in->attaches};
			in->rec.drv.lkm_cd = in->drivers;
			in->rec.drv.lkm_cai = in->groups;
			in->rec.drv.lkm_cf = cf_mod;
		}
		e->private_ = &in->rec.any;
		instances.push_back(std::move(in));
	}
	if (cmd == LKM_E_UNLOAD && !final_unloads) {
		for (auto &in : instances)
			if (&in->rec.any == e->private_ && in->refuse)
				return EBUSY;
	}
	return lkmdispatch(e, cmd);
}
} // namespace vx

using namespace vx;

namespace {

int
fuzz_msghdr(const uint8_t *data, size_t size)
{
	// Selector, the old header's six words, the call's flags, then user bytes.
	if (size < 1 + 24 + 4)
		return 0;
	static char tramp[16];
	static struct emul e;
	static struct proc p;
	static struct lwp l;
	e.e_sigcode = tramp;
	e.e_esigcode = tramp;
	p.p_emul = &e;
	p.p_psstr = kBase + kArena;
	l.l_proc = &p;
	::memset(arena, 0, sizeof(arena));
	const uint8_t sel = data[0];
	struct msghdr_43 om;
	::memcpy(&om, data + 1, sizeof(om));
	/*
	 * Addresses land in user memory mostly, so that the copies get somewhere, but past the
	 * header: a name written back over the header's rights length is the program's own
	 * doing, not a length the kernel gave.
	 */
	auto place = [](uint32_t a) { return (a & 0x80000000u) ? a : kBase + 64 + a % (kArena - 64); };
	om.msg_name = om.msg_name == 0 ? 0 : place(om.msg_name);
	om.msg_iov = place(om.msg_iov);
	om.msg_accrights = om.msg_accrights == 0 ? 0 : place(om.msg_accrights);
	int32_t flags;
	::memcpy(&flags, data + 25, 4);
	const uint8_t *rest = data + 29;
	size_t rest_len = size - 29;
	const size_t user = rest_len < kArena - 4096 - 64 ? rest_len : kArena - 4096 - 64;
	::memcpy(arena + 64, rest, user);
	::memcpy(arena, &om, sizeof(om));
	rights_len = (uint32_t)om.msg_accrightslen;
	reply = rest;
	reply_len = rest_len;
	register_t rv[2] = {};
	struct compat_43_sys_msg_args a = {3, kBase, flags};
	if (sel & 1) {
		(void)compat_43_sys_recvmsg(&l, &a, rv);
		/* The rights length given back never exceeds what was asked for. */
		int32_t got;
		::memcpy(&got, arena + 20, 4);
		if (got != om.msg_accrightslen && (got < 0 || got > om.msg_accrightslen))
			abort();
	} else {
		(void)compat_43_sys_sendmsg(&l, &a, rv);
	}
	uint8_t out[CMSG_RIGHTS_HDR_43 + ACCRIGHTS_43_MAX];
	const uint32_t len = (uint32_t)(rest_len < ACCRIGHTS_43_MAX ? rest_len : ACCRIGHTS_43_MAX);
	if (cmsg_rights_43(rest, len, out) != CMSG_RIGHTS_HDR_43 + ((len + 7) & ~7u))
		abort();
	return 0;
}

/* Old terminal requests on a test terminal: each record exactly its request's size. */
int
fuzz_ttcompat(const uint8_t *data, size_t size)
{
	static const u_long cmds[] = {OTTY_GETDISC, OTTY_SETDISC, OTTY_HUPCL, OTTY_GETPARAMS,
		OTTY_SETPARAMS_FLUSH, OTTY_SETPARAMS, OTTY_SETCHARS, OTTY_GETCHARS, OTTY_CONS,
		OTTY_GETSID, OTTY_GETLCHARS, OTTY_SETLCHARS, OTTY_GETLMODE, OTTY_SETLMODE,
		OTTY_BICLMODE, OTTY_BISLMODE, TIOCGETA};
	static struct tty tp;
	static struct linesw disc;
	static struct proc leader;
	static struct session sess;
	if (size < 1 + sizeof(struct termios) + 5)
		return 0;
	::memset(&tp, 0, sizeof tp);
	::memcpy(&tp.t_termios, data + 1, sizeof tp.t_termios);
	const uint8_t *p = data + 1 + sizeof tp.t_termios;
	::memcpy(&tp.t_flags, p, 4);
	disc.l_no = p[4] % 8;
	tp.t_linesw = (p[4] & 0x80) ? &disc : nullptr;
	leader.p_pid = 7;
	sess.s_leader = (p[4] & 0x40) ? &leader : nullptr;
	tp.t_session = (p[4] & 0x20) ? &sess : nullptr;
	p += 5;
	size_t left = size - (size_t)(p - data);
	while (left >= 1) {
		const u_long cmd = cmds[p[0] % (sizeof cmds / sizeof cmds[0])];
		p++;
		left--;
		const size_t len = (cmd >> 16) & 0x1fff;
		std::vector<uint8_t> rec(len ? len : 1);
		const size_t n = len < left ? len : left;
		::memcpy(rec.data(), p, n);
		p += n;
		left -= n;
		tt_calls.clear();
		int error = ttcompat(&tp, cmd, reinterpret_cast<caddr_t>(rec.data()), FREAD | FWRITE,
		    nullptr);
		if (cmd == TIOCGETA) {
			if (error != EPASSTHROUGH || !tt_calls.empty())
				abort();
			continue;
		}
		if (error == EPASSTHROUGH)
			abort();
		if (cmd == OTTY_GETPARAMS) {
			const auto *sg = reinterpret_cast<const struct ttyparams_43 *>(rec.data());
			if (sg->tp_ispeed < 0 || sg->tp_ispeed > 17 || sg->tp_ospeed < 0 ||
			    sg->tp_ospeed > 17)
				abort();
		}
		for (const tt_call &c : tt_calls) {
			/* The old discipline 2 is the current 0; the console request says on. */
			if ((c.cmd == TIOCSETD && cmd == OTTY_SETDISC && c.value == 2) ||
			    (c.cmd == TIOCCONS && c.value != 1))
				abort();
		}
	}
	return 0;
}

/* Whatever is loaded, the table and the list keep their shape. */
void
check_modules()
{
	int last = -1, unready = 0;
	for (struct lkm_module_entry *e = tailq_first(&lkm_module_list); e != nullptr;
	    e = tailq_next(e, &lkm_module_entry::link)) {
		if (e->id <= last)
			abort();
		last = e->id;
		if (e->refcnt == 0) {
			unready++;
			if (e != lkm_current)
				abort();
		}
	}
	if (unready > 1 || (lkm_load_state == LKMS_IDLE && unready != 0) ||
	    (lkm_load_state != LKMS_IDLE && unready != 1))
		abort();
}

/*
 * Module device requests: an operation byte, a rights byte (write, root, secure level),
 * then the request's record; user data addresses land in the user arena, which holds the
 * input as well.
 */
int
fuzz_lkm(const uint8_t *data, size_t size)
{
	static const u_long cmds[] = {LMRESERV, LMLOADBUF, LMUNRESRV, LMREADY, LMUNLOAD, LMSTAT,
		LMLOADSYMS, LMFORCE};
	::memset(arena, 0, sizeof arena);
	::memcpy(arena, data, size < kArena ? size : kArena);
	for (int i = 0; i < SYS_NSYSENT; i++)
		sysent[i] = i >= 210 && i <= 219 ? (struct sysent){0, 0, 0, sys_lkmnosys}
		    : (struct sysent){1, 4, 0, mod_call};
	::memcpy(initial_sysent, sysent, sizeof sysent);
	drv[0].cd_name = "drv";
	drv[1].cd_name = "present";
	att[0].ca_name = "att";
	att[1].ca_name = "known";
	ksyms_ready = 1;
	lkm_map = nullptr;
	lkm_init();
	lkm_current = nullptr;
	lkm_load_state = LKMS_IDLE;
	lkm_open_flags = 0;
	final_unloads = false;
	if (lkmopen(makedev(LKM_MAJOR, 0), FREAD | FWRITE, 0, nullptr) != 0)
		abort();
	const vx::dev_t dev = makedev(LKM_MAJOR, 0);
	size_t at = 1;
	while (at + 2 <= size) {
		const uint8_t op = data[at], rights = data[at + 1];
		at += 2;
		root = rights & 2;
		securelevel = (rights & 4) ? 1 : 0;
		const int flags = FREAD | ((rights & 1) ? FWRITE : 0);
		if (op % 10 == 8) {
			(void)lkmclose(dev, 0, 0, nullptr);
			if (lkmopen(dev, FREAD | FWRITE, 0, nullptr) != 0)
				abort();
			check_modules();
			continue;
		}
		const u_long cmd = op % 10 == 9 ? 0xc0044b7fu : cmds[op % 10];
		size_t len = (cmd >> 16) & 0x1fff;
		if (cmd == LMRESERV)
			len = sizeof(struct lmc_resrv);
		else if (cmd == LMSTAT)
			len = sizeof(struct lmc_stat);
		else if (cmd == LMREADY)
			len = sizeof(vaddr_t);
		std::vector<uint8_t> rec(len ? len : 1);
		const size_t n = len < size - at ? len : size - at;
		::memcpy(rec.data(), data + at, n);
		at += n;
		// Addresses into the user arena; an entry point near the current text.
		if (cmd == LMLOADBUF || cmd == LMLOADSYMS || cmd == LMUNLOAD) {
			uint32_t w;
			::memcpy(&w, rec.data() + 4, 4);
			w = kBase + w % kArena;
			::memcpy(rec.data() + 4, &w, 4);
		}
		if (cmd == LMRESERV) {
			struct lmc_resrv r;
			::memcpy(&r, rec.data(), sizeof r);
			r.size %= 8192;
			if (!(r.sym_size & 0x80000000u))
				r.sym_size %= 2048;
			::memcpy(rec.data(), &r, sizeof r);
		}
		if (cmd == LMREADY && lkm_current != nullptr) {
			int32_t off;
			::memcpy(&off, rec.data(), 4);
			vaddr_t entry = lkm_current->area + (vaddr_t)(intptr_t)(off % 4096);
			::memcpy(rec.data(), &entry, sizeof entry);
		}
		(void)lkmioctl(dev, cmd, reinterpret_cast<caddr_t>(rec.data()), flags, nullptr);
		check_modules();
	}
	// Closing drops a reservation; every module then unloads, and nothing is left.
	root = true;
	securelevel = 0;
	final_unloads = true;
	(void)lkmclose(dev, 0, 0, nullptr);
	if (lkmopen(dev, FREAD | FWRITE, 0, nullptr) != 0)
		abort();
	while (struct lkm_module_entry *e = tailq_first(&lkm_module_list)) {
		struct lmc_unload u = {e->id, 0, 0};
		if (lkmioctl(dev, LMUNLOAD, reinterpret_cast<caddr_t>(&u), FREAD | FWRITE, nullptr) != 0)
			abort();
	}
	(void)lkmclose(dev, 0, 0, nullptr);
	if (!areas.empty() || symbol_table_list != nullptr ||
	    ::memcmp(sysent, initial_sysent, sizeof sysent) != 0)
		abort();
	instances.clear();
	return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	switch (data[0] % 4) {
	case 2:
		return fuzz_ttcompat(data, size);
	case 3:
		return fuzz_lkm(data, size);
	default:
		return fuzz_msghdr(data, size);
	}
}
