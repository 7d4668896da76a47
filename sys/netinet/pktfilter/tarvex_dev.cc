// The packet filter's spine: start and stop, the packet hooks and the control device /dev/ipl.
#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/sysctl.h"
#include "kern/kernel.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/pfil.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/pktfilter/tarvex_nat.h"

KERNEL_BEGIN

int fr_running;
uint32_t fr_flags;
int fr_active;
int fr_control_forwarding;
uint32_t fr_features = 0x108;
int fr_auth_lock, fr_state_lock, fr_nat_lock, fr_frag_lock;
const char tarvex_version[] = "Tarvex: v4.1.8";
fr_checkfunc_t fr_checkp, fr_savedcheckp;
struct fr_filterstats frstats[2];
uint32_t fr_badcoalesces[2];
struct fr_funcrecord fr_functable[1];

const struct fr_objtype fr_objtypes[QZTOBJ_COUNT] = {
	{QZTOBJF_VARIABLE, 400},	/* rule */
	{0, sizeof(struct fr_statsrecord)},
	{0, 152},			/* spare */
	{0, 48},			/* auth-queue statistics */
	{0, 40},			/* fragment statistics */
	{0, 300},			/* NAT rule */
	{0, 108},			/* NAT statistics */
	{0, 920},			/* state save */
	{QZTOBJF_VARIABLE, 1056},	/* NAT save */
	{0, 24},			/* NAT lookup */
	{QZTOBJF_VARIABLE, 512},	/* state entry */
	{0, 92},			/* state statistics */
	{0, 172},			/* auth entry */
	{0, sizeof(struct qzt_tunerecord)},
};

namespace {

/* Records holding pointers have the kernel's own size on this build. */
uint32_t
objsize(int type)
{
	switch (type) {
	case QZTOBJ_RULE:
		return (uint32_t)sizeof(struct fr_rule);
	case QZTOBJ_STATESAVE:
		return (uint32_t)sizeof(struct ipstate_saved);
	case QZTOBJ_STATE:
		return (uint32_t)sizeof(struct ipstate);
	case QZTOBJ_AUTH:
		return (uint32_t)sizeof(struct fr_authentry);
	case QZTOBJ_NATRULE:
		return (uint32_t)sizeof(struct nat_rule);
	case QZTOBJ_NATSAVE:
		return (uint32_t)NS_MIN;
	default:
		return fr_objtypes[type].ot_size;
	}
}

int
readhdr(const void *data, int type, struct fr_ioobj *obj)
{
	if (type < 0 || type >= QZTOBJ_COUNT)
		return EINVAL;
	memcpy(obj, data, sizeof(*obj));
	if (obj->io_type != (uint32_t)type)
		return EINVAL;
	return 0;
}


int
fr_resolvefunc(caddr_t data)
{
	struct fr_funcrecord res;
	memcpy(&res, data, sizeof(res));
	res.fn_name[sizeof(res.fn_name) - 1] = '\0';
	for (const struct fr_funcrecord *ft = fr_functable; ft->fn_addr != 0; ft++) {
		if (res.fn_addr == 0 && res.fn_name[0] != '\0' &&
		    strncmp(res.fn_name, ft->fn_name, sizeof(ft->fn_name)) == 0) {
			res.fn_addr = ft->fn_addr;
			res.fn_init = ft->fn_init;
			memcpy(data, &res, sizeof(res));
			return 0;
		}
		if (res.fn_addr != 0 && res.fn_name[0] == '\0' && res.fn_addr == ft->fn_addr) {
			strlcpy(res.fn_name, ft->fn_name, sizeof(res.fn_name));
			res.fn_init = ft->fn_init;
			memcpy(data, &res, sizeof(res));
			return 0;
		}
	}
	return ESRCH;
}

bool
caller_privileged(struct lwp *l)
{
	return l != nullptr && lwp_suser(l) == 0;
}

/* The commands served while the filter does not run. */
bool
served_stopped(u_long cmd)
{
	return cmd == QZTIOC_GETFLAGS || cmd == QZTIOC_ENABLE || cmd == QZTIOC_GETSTATS ||
	    cmd == QZTIOC_TUNEGETNEXT || cmd == QZTIOC_TUNEGET || cmd == QZTIOC_TUNESET;
}

int
fr_ioctlswitch(int unit, caddr_t data, u_long cmd, int mode, struct lwp *l)
{
	switch (unit) {
	case QZT_MINOR_NAT:
		/* Only the access bits: the kernel-caller bits are not a descriptor's to set. */
		return fr_running > 0
		    ? fr_nat_ioctl_l(data, cmd, mode & (FREAD | FWRITE), caller_privileged(l)) : EIO;
	case QZT_MINOR_STATE:
		return fr_running > 0 ? fr_state_ioctl_l(data, cmd, mode, caller_privileged(l)) : EIO;
	case QZT_MINOR_AUTH:
		if (cmd == QZTIOC_ADDRULE || cmd == QZTIOC_DELRULE) {
			if ((mode & FWRITE) == 0)
				return EPERM;
			return frrequest(QZT_UNIT_AUTH, cmd, data, fr_active, 1);
		}
		return fr_auth_ioctl_l(data, cmd, mode, caller_privileged(l));
	case 0:
		return -1;
	default:
		return EIO;
	}
}

bool
needs_write(u_long cmd)
{
	switch (cmd) {
	case QZTIOC_GETFLAGS: case QZTIOC_GETSTATS: case QZTIOC_FRAGSTATS:
	case QZTIOC_FUNCLOOKUP: case QZTIOC_TUNEGETNEXT: case QZTIOC_TUNEGET:
	case QZTIOC_FIONREAD:
		return false;
	default:
		return true;
	}
}

int
ioctl_minor0(u_long cmd, caddr_t data, int mode, struct lwp *l)
{
	int tmp;
	switch (cmd) {
	case QZTIOC_ADDRULE: case QZTIOC_DELRULE: case QZTIOC_ADDRULE_INACTIVE:
	case QZTIOC_DELRULE_INACTIVE: case QZTIOC_INSRULE: case QZTIOC_INSRULE_INACTIVE:
	case QZTIOC_SETFLAGS: case QZTIOC_GETFLAGS: case QZTIOC_GETSTATS: case QZTIOC_FLUSH:
	case QZTIOC_SWAPSETS: case QZTIOC_ENABLE: case QZTIOC_SYNC: case QZTIOC_ZEROSTATS:
	case QZTIOC_ZERORULE: case QZTIOC_SETLOCK: case QZTIOC_FRAGSTATS:
	case QZTIOC_FUNCLOOKUP: case QZTIOC_TUNEGETNEXT: case QZTIOC_TUNEGET:
	case QZTIOC_TUNESET: case QZTIOC_FLUSH6: case QZTIOC_FIONREAD:
		break;
	default:
		return EINVAL;
	}
	if (needs_write(cmd) && (mode & FWRITE) == 0)
		return EPERM;
	switch (cmd) {
	case QZTIOC_ADDRULE: case QZTIOC_DELRULE: case QZTIOC_INSRULE: case QZTIOC_ZERORULE:
		return frrequest(QZT_UNIT_FILTER, cmd, data, fr_active, 1);
	case QZTIOC_ADDRULE_INACTIVE: case QZTIOC_DELRULE_INACTIVE: case QZTIOC_INSRULE_INACTIVE:
		return frrequest(QZT_UNIT_FILTER, cmd, data, 1 - fr_active, 1);
	case QZTIOC_SETFLAGS:
		memcpy(&fr_flags, data, sizeof(fr_flags));
		return 0;
	case QZTIOC_GETFLAGS:
		memcpy(data, &fr_flags, sizeof(fr_flags));
		return 0;
	case QZTIOC_GETSTATS: {
		struct fr_statsrecord st;
		fr_getstat(&st, caller_privileged(l));
		return fr_outobj(data, &st, QZTOBJ_STATS);
	}
	case QZTIOC_FLUSH: case QZTIOC_FLUSH6:
		memcpy(&tmp, data, sizeof(tmp));
		tmp = frflush(QZT_UNIT_FILTER, cmd == QZTIOC_FLUSH ? 4 : 6, (uint32_t)tmp);
		memcpy(data, &tmp, sizeof(tmp));
		return 0;
	case QZTIOC_SWAPSETS:
		fr_clearcache();
		memcpy(data, &fr_active, sizeof(fr_active));
		fr_active = 1 - fr_active;
		return 0;
	case QZTIOC_ENABLE: {
		memcpy(&tmp, data, sizeof(tmp));
		int error = 0;
		if (tmp != 0) {
			if (fr_running > 0)
				return 0;
			error = iplattach();
			if (error == 0)
				fr_running = 1;
			else
				(void)ipldetach();
		} else {
			error = ipldetach();
			if (error == 0)
				fr_running = -1;
		}
		return error;
	}
	case QZTIOC_SYNC:
		frsync(nullptr);
		return 0;
	case QZTIOC_ZEROSTATS:
		return fr_zerostats(data, caller_privileged(l));
	case QZTIOC_SETLOCK:
		memcpy(&tmp, data, sizeof(tmp));
		fr_state_lock = fr_nat_lock = fr_frag_lock = fr_auth_lock = tmp;
		return 0;
	case QZTIOC_FRAGSTATS:
		return fr_fragstats(data, caller_privileged(l));
	case QZTIOC_FUNCLOOKUP:
		return fr_resolvefunc(data);
	case QZTIOC_TUNEGETNEXT: case QZTIOC_TUNEGET: case QZTIOC_TUNESET:
		return fr_qzttune(cmd, data);
	case QZTIOC_FIONREAD:
		return 0;
	}
	return EINVAL;
}

void
clear_forwarding_bit(int bit, int value)
{
	if ((fr_control_forwarding & bit) != 0)
		ipforwarding = value;
}

} // namespace

int
fr_lock(caddr_t data, int *lockp)
{
	int arg;
	memcpy(&arg, data, sizeof(arg));
	const int old = *lockp;
	*lockp = arg;
	memcpy(data, &old, sizeof(old));
	return 0;
}

int
fr_inobj(const void *data, void *ptr, int type)
{
	struct fr_ioobj obj;
	int error = readhdr(data, type, &obj);
	if (error != 0)
		return error;
	const uint32_t sz = objsize(type);
	if ((fr_objtypes[type].ot_flags & QZTOBJF_VARIABLE) != 0 ? obj.io_size < sz
	    : obj.io_size != sz)
		return EINVAL;
	return copyin(uaddr_ptr(obj.io_pointer), ptr, sz) != 0 ? EFAULT : 0;
}

int
fr_outobj(const void *data, const void *ptr, int type)
{
	struct fr_ioobj obj;
	int error = readhdr(data, type, &obj);
	if (error != 0)
		return error;
	const uint32_t sz = objsize(type);
	if ((fr_objtypes[type].ot_flags & QZTOBJF_VARIABLE) != 0 ? obj.io_size < sz
	    : obj.io_size != sz)
		return EINVAL;
	return copyout(ptr, uaddr_ptr(obj.io_pointer), sz) != 0 ? EFAULT : 0;
}

int
fr_inobjsz(const void *data, void *ptr, int type, int sz)
{
	if (type < 0 || type >= QZTOBJ_COUNT || (fr_objtypes[type].ot_flags & QZTOBJF_VARIABLE) == 0 ||
	    sz < (int)objsize(type))
		return EINVAL;
	struct fr_ioobj obj;
	int error = readhdr(data, type, &obj);
	if (error != 0)
		return error;
	if (obj.io_size != (uint32_t)sz)
		return EINVAL;
	return copyin(uaddr_ptr(obj.io_pointer), ptr, (size_t)sz) != 0 ? EFAULT : 0;
}

int
fr_outobjsz(const void *data, const void *ptr, int type, int sz)
{
	if (type < 0 || type >= QZTOBJ_COUNT || (fr_objtypes[type].ot_flags & QZTOBJF_VARIABLE) == 0 ||
	    sz < (int)objsize(type))
		return EINVAL;
	struct fr_ioobj obj;
	int error = readhdr(data, type, &obj);
	if (error != 0)
		return error;
	if (obj.io_size != (uint32_t)sz)
		return EINVAL;
	return copyout(ptr, uaddr_ptr(obj.io_pointer), (size_t)sz) != 0 ? EFAULT : 0;
}

int
copyinptr(const void *data, void *dst, size_t len)
{
	uaddr32_t a;
	memcpy(&a, data, sizeof(a));
	return copyin(uaddr_ptr(a), dst, len) != 0 ? EFAULT : 0;
}

int
copyoutptr(const void *src, const void *data, size_t len)
{
	uaddr32_t a;
	memcpy(&a, data, sizeof(a));
	return copyout(src, uaddr_ptr(a), len) != 0 ? EFAULT : 0;
}

/* Kernel addresses go out only to the super-user; others read 0 in their place. */
void
fr_getstat(struct fr_statsrecord *st, bool kaddrs)
{
	memset(st, 0, sizeof(*st));
	st->st_in = frstats[0];
	st->st_out = frstats[1];
	if (kaddrs) {
		for (int d = 0; d < 2; d++) {
			for (int s = 0; s < 2; s++) {
				st->st_tarvex[d * 2 + s] = fr_kaddr(tarvex[d][s]);
				st->st_ipacct[d * 2 + s] = fr_kaddr(ipacct[d][s]);
				st->st_tarvex6[d * 2 + s] = fr_kaddr(tarvex6[d][s]);
				st->st_ipacct6[d * 2 + s] = fr_kaddr(ipacct6[d][s]);
			}
		}
		for (int u = 0; u < QZT_NUNITS; u++)
			for (int s = 0; s < 2; s++)
				st->st_groups[u * 2 + s] = fr_kaddr(qztgroups[u][s]);
	}
	st->st_frouteok[0] = fr_frouteok[0];
	st->st_frouteok[1] = fr_frouteok[1];
	st->st_ticks = fr_ticks;
	st->st_frag_lock = (uint32_t)fr_frag_lock;
	st->st_nat_lock = (uint32_t)fr_nat_lock;
	st->st_state_lock = (uint32_t)fr_state_lock;
	st->st_auth_lock = (uint32_t)fr_auth_lock;
	st->st_pass = fr_pass;
	st->st_active = (uint32_t)fr_active;
	st->st_running = fr_running;
	st->st_features = fr_features;
	strncpy(st->st_version, tarvex_version, sizeof(st->st_version));
}

int
fr_zerostats(caddr_t data, bool kaddrs)
{
	struct fr_statsrecord st;
	fr_getstat(&st, kaddrs);
	if (copyoutptr(&st, data, sizeof(st)) != 0)
		return EFAULT;
	memset(frstats, 0, sizeof(frstats));
	return 0;
}

void
tarvexattach(int)
{
}

int
fr_initialise(void)
{
	int i;
	if ((i = fr_natinit()) < 0)
		return i - 20;
	if ((i = fr_stateinit()) < 0)
		return i - 30;
	if ((i = fr_authinit()) < 0)
		return i - 40;
	if ((i = fr_fraginit()) < 0)
		return i - 50;
	if ((i = appr_init()) < 0)
		return i - 60;
	return 0;
}

void
fr_deinitialise(void)
{
	fr_fragunload();
	fr_authunload();
	fr_natunload();
	fr_stateunload();
	appr_unload();
	(void)frflush(QZT_UNIT_FILTER, 0, 0x8000c000);
	(void)frflush(QZT_UNIT_FILTER, 0, 0xc000);
	(void)frflush(QZT_UNIT_COUNT, 0, 0x8000c000);
	(void)frflush(QZT_UNIT_COUNT, 0, 0xc000);
}

int
iplattach(void)
{
	{
		SplGuard g(splsoftnet());
		if (fr_running > 0 || fr_checkp == fr_check) {
			printf("Tarvex: already initialized\n");
			return EBUSY;
		}
		if (fr_initialise() < 0)
			return EIO;
		struct pfil_head *ph4 = pfil_head_get(PFIL_KIND_AF, AF_INET);
		struct pfil_head *ph6 = pfil_head_get(PFIL_KIND_AF, AF_INET6);
		if (ph4 == nullptr && ph6 == nullptr) {
			printf("pfil_head_get failed\n");
			fr_deinitialise();
			return ENODEV;
		}
		int error = 0;
		if (ph4 != nullptr)
			error = pfil_add_hook(fr_pfilhook4, nullptr, PFILF_IN | PFILF_OUT, ph4);
		if (error == 0 && ph6 != nullptr) {
			error = pfil_add_hook(fr_pfilhook6, nullptr, PFILF_IN | PFILF_OUT, ph6);
			if (error != 0 && ph4 != nullptr)
				(void)pfil_remove_hook(fr_pfilhook4, nullptr, PFILF_IN | PFILF_OUT, ph4);
		}
		if (error != 0) {
			fr_deinitialise();
			return error;
		}
		fr_clearcache();
		fr_savedcheckp = fr_checkp;
		fr_checkp = fr_check;
		clear_forwarding_bit(1, 1);
	}
	callout_init(&fr_slowtimer_ch);
	callout_reset(&fr_slowtimer_ch, hz / 2, fr_slowtimer, nullptr);
	return 0;
}

int
ipldetach(void)
{
	struct pfil_head *ph4 = pfil_head_get(PFIL_KIND_AF, AF_INET);
	struct pfil_head *ph6 = pfil_head_get(PFIL_KIND_AF, AF_INET6);
	SplGuard g(splsoftnet());
	callout_stop(&fr_slowtimer_ch);
	fr_checkp = fr_savedcheckp;
	(void)frflush(QZT_UNIT_FILTER, 0, 0x8000c000);
	(void)frflush(QZT_UNIT_FILTER, 0, 0xc000);
	clear_forwarding_bit(2, 0);
	int error;
	if (ph4 != nullptr &&
	    (error = pfil_remove_hook(fr_pfilhook4, nullptr, PFILF_IN | PFILF_OUT, ph4)) != 0)
		return error;
	if (ph6 != nullptr &&
	    (error = pfil_remove_hook(fr_pfilhook6, nullptr, PFILF_IN | PFILF_OUT, ph6)) != 0)
		return error;
	fr_deinitialise();
	return 0;
}

int
iplopen(dev_t dev, int, int, struct lwp *)
{
	return minor(dev) >= QZT_NMINORS ? ENXIO : 0;
}

int
iplclose(dev_t dev, int, int, struct lwp *)
{
	return minor(dev) >= QZT_NMINORS ? ENXIO : 0;
}

int iplread(dev_t, struct uio *, int) { return ENXIO; }
int iplwrite(dev_t, struct uio *, int) { return ENXIO; }

int
iplioctl(dev_t dev, u_long cmd, caddr_t data, int mode, struct lwp *l)
{
	const int unit = (int)minor(dev);
	if (securelevel > 1 && (mode & FWRITE) != 0)
		return EPERM;
	if (unit >= QZT_NMINORS)
		return ENXIO;
	if (fr_running <= 0) {
		if (unit != 0 || !served_stopped(cmd))
			return EIO;
	}
	SplGuard g(splsoftnet());
	const int error = fr_ioctlswitch(unit, data, cmd, mode, l);
	if (error != -1)
		return error;
	return ioctl_minor0(cmd, data, mode, l);
}

const struct cdevsw ipl_cdevsw = {
	iplopen, iplclose, iplread, enodev, iplioctl, enodev, nullptr, seltrue, enodev, nullptr,
	D_OTHER,
};

int
fr_pfilhook4(void *, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	int error = m_makewritable(mp, 0, M_COPYALL, M_DONTWAIT);
	if (error != 0) {
		m_freem(*mp);
		*mp = nullptr;
		return error;
	}
	struct mbuf *m = *mp;
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int hlen = ip->ip_hl << 2;
	if (dir == PFILF_OUT && (m->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4)) != 0) {
		in_delayed_cksum(m);
		m->m_pkthdr.csum_flags &= ~(M_CSUM_TCPv4 | M_CSUM_UDPv4);
	}
	ip->ip_len = ntohs(ip->ip_len);
	ip->ip_off = ntohs(ip->ip_off);
	error = fr_check(ip, hlen, ifp, dir == PFILF_OUT, mp);
	if (error != 0)
		return error;
	if (*mp == nullptr)
		return 0;
	ip = reinterpret_cast<struct ip *>((*mp)->m_data);
	ip->ip_len = htons(ip->ip_len);
	ip->ip_off = htons(ip->ip_off);
	return 0;
}

int
fr_pfilhook6(void *, struct mbuf **mp, struct ifnet *ifp, int dir)
{
	return fr_check(reinterpret_cast<struct ip *>((*mp)->m_data), 40, ifp, dir == PFILF_OUT, mp);
}

KERNEL_END
