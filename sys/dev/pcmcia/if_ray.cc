/*
 * The Raylink 802.11 frequency-hopping PC-Card. The card is driven through 48 KB of
 * shared memory: the host hands the firmware 16-byte command blocks (CCSs) one hand-over
 * at a time, and the card names a CCS in each interrupt. Commands are serialised by a
 * scheduler of command bits with two timers; frames are translated between Ethernet and
 * the card's 802.11 framing here, not by the 802.11 framework.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/hooks.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/prf_services.h"
#include "kern/sysent.h"
#include "kern/time.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/pcmciachip.h"
#include "dev/pcmcia/if_rayreg.h"
#include "dev/pcmcia/if_rayvar.h"

#include <cstdarg>

KERNEL_BEGIN

struct cfattach ray_ca = {"ray", {nullptr, nullptr}, sizeof(struct ray_softc), ray_ca_match,
    ray_ca_attach, ray_ca_detach, ray_ca_activate, nullptr, nullptr};

int ray_debug;
int ray_debug_dump_tx;
int ray_debug_dump_rx;

namespace {

constexpr uint8_t llc_snap[RAY_SNAP_LEN] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
constexpr int RAY_START_JOIN_TIMO_S = 30;
constexpr int RAY_RESET_WINDOW_S = 30;
constexpr int RAY_USER_WAIT_S = 30;
constexpr int RAY_ISSUE_POLLS = 51;
constexpr int RAY_MAX_RESETS = 3;
/* In-use value of a command block whose caller gave up on it. */
constexpr uint8_t RAY_CCS_ABANDONED = 3;

int ray_card_restart(struct ray_softc *sc);

/* The debug trace's time base: when the previous trace line was printed. */
struct timeval ray_trace_last;
bool ray_trace_started;

void
ray_trace(const char *fmt, ...)
{
	if (!ray_debug)
		return;
	struct timeval now;
	microtime(&now);
	long ds = (long)(now.tv_sec - ray_trace_last.tv_sec);
	long dus = (long)(now.tv_usec - ray_trace_last.tv_usec);
	if (dus < 0) {
		dus += 1000000;
		ds--;
	}
	printf("%ld:%ld %ld:%06ld: ", (long)ray_trace_last.tv_sec, (long)ray_trace_last.tv_usec, ds, dus);
	ray_trace_last = now;
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

inline struct ifnet *sc_ifp(struct ray_softc *sc) { return &sc->sc_ec.ec_if; }
inline const char *xname(struct ray_softc *sc) { return sc->sc_dev.dv_xname; }
inline uint16_t &ifflags(struct ray_softc *sc) { return sc->sc_ec.ec_if.if_status_flags; }
inline bool if_running(struct ray_softc *sc) { return (ifflags(sc) & IFFL_RUNNING) != 0; }

inline uint8_t sram_read_1(struct ray_softc *sc, bus_size_t o) { return bus_space_read_1(sc->sc_memt, sc->sc_memh, o); }
inline void sram_write_1(struct ray_softc *sc, bus_size_t o, uint8_t v) { bus_space_write_1(sc->sc_memt, sc->sc_memh, o, v); }
inline uint16_t
sram_read_be2(struct ray_softc *sc, bus_size_t o)
{
	return (uint16_t)(sram_read_1(sc, o) << 8 | sram_read_1(sc, o + 1));
}
inline void
sram_write_be2(struct ray_softc *sc, bus_size_t o, uint16_t v)
{
	sram_write_1(sc, o, (uint8_t)(v >> 8));
	sram_write_1(sc, o + 1, (uint8_t)v);
}
inline uint8_t reg_read(struct ray_softc *sc, int reg) { return (uint8_t)pcmcia_ccr_read(sc->sc_pf, reg); }
inline void reg_write(struct ray_softc *sc, int reg, int v) { pcmcia_ccr_write(sc->sc_pf, reg, v); }
inline bool card_busy(struct ray_softc *sc) { return (reg_read(sc, RAY_ECFIR) & RAY_ECFIR_IRQ) != 0; }
inline void
hand_over(struct ray_softc *sc, u_int index)
{
	sram_write_1(sc, RAY_SCB_CCSI, (uint8_t)index);
	reg_write(sc, RAY_ECFIR, RAY_ECFIR_IRQ);
}
inline bool function_enabled(struct ray_softc *sc) { return sc->sc_pf != nullptr && (sc->sc_pf->pf_flags & PFF_ENABLED); }

/* A caller that may change the card's parameters must be privileged (a null process is the kernel). */
int
ray_check_suser(void)
{
	struct proc *p = curproc_get();
	if (p == nullptr)
		return 0;
	if (p->p_cred == nullptr)
		return EPERM;
	return suser(p->p_cred->pc_ucred, &p->p_acflag);
}

void
ray_shutdown(void *arg)
{
	ray_card_disable(static_cast<struct ray_softc *>(arg));
}

void ray_power(int, void *) {}

void
ray_reset_resetloop(void *arg)
{
	static_cast<struct ray_softc *>(arg)->sc_resetloopcnt = 0;
}

void
ray_disable_timo(void *arg)
{
	auto *sc = static_cast<struct ray_softc *>(arg);
	SplGuard g(splnet());
	ray_card_disable(sc);
}

/* Takes the statistics the card posted and hands the area back to it. */
void
ray_ack_statistics(struct ray_softc *sc)
{
	for (int i = 0; i < 3; i++) {
		if (sram_read_1(sc, RAY_STATS_FLAGS + i) == 0)
			continue;
		(void)sram_read_be2(sc, RAY_STATS_COUNTS + 2 * i);
		sram_write_1(sc, RAY_STATS_FLAGS + i, 0);
	}
	(void)sram_read_1(sc, RAY_STATS_NOISE);
}

/* The startup parameters for the card's firmware: a head and a tail by firmware. */
size_t
ray_build_startup_params(struct ray_softc *sc)
{
	uint8_t *p = sc->sc_startup_params;
	const bool fw55 = sc->sc_ecf_startup[RAY_STARTUP_FWVER] == RAY_FW_55;
	memset(p, 0, sizeof(sc->sc_startup_params));
	memcpy(p + 2, sc->sc_dnwid.name, 32);
	p[34] = 1;
	memcpy(p + 36, sc->sc_ecf_startup + RAY_STARTUP_MAC, ETHER_ADDR_LEN);
	p[42] = 0x7f;
	p[43] = 0xff;
	static const uint8_t b44_55[] = {0x02, 0x00, 0x00, 0x01}, b44_05[] = {0x00, 0x80, 0x01, 0x00};
	memcpy(p + 44, fw55 ? b44_55 : b44_05, 4);
	static const uint8_t b48[] = {0x01, 0x07, 0xa3, 0x1d, 0x82};
	memcpy(p + 48, b48, 5);
	p[53] = fw55 ? 0xce : 0x4e;
	p[54] = 0x7f;
	p[55] = 0xff;
	static const uint8_t b56_55[] = {0xfb, 0x1e, 0xc7, 0x5c}, b56_05[] = {0x04, 0xe2, 0x38, 0xa4};
	memcpy(p + 56, fw55 ? b56_55 : b56_05, 4);
	p[60] = 0x05;
	static const uint8_t b61_55[] = {0x08, 0x01, 0x18}, b61_05[] = {0x08, 0x02, 0x08};
	memcpy(p + 61, fw55 ? b61_55 : b61_05, 3);
	p[64] = (uint8_t)sc->sc_promisc;
	p[65] = 0x0c;
	p[66] = 0xbd;
	p[67] = fw55 ? 0x4e : 0x32;
	static const uint8_t b68[] = {0xff, 0xff, 0x05, 0xff};
	memcpy(p + 68, b68, 4);
	p[72] = sc->sc_countrycode;
	p[73] = 0x0b;
	p[74] = fw55 ? 0x4e : 0x4f;
	static const uint8_t tail55[RAY_PARAMS_TAIL_55] = {0x3f, 0x0f, 0x04, 0x08, 0x28, 0x28, 0x07,
	    0x00, 0x02, 0x02};
	static const uint8_t tail05[RAY_PARAMS_TAIL_05] = {0x00, 0x3f, 0x00, 0x0f, 0x04, 0x08, 0x28,
	    0x28, 0x07, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x02};
	if (fw55) {
		memcpy(p + RAY_PARAMS_HEAD_LEN, tail55, sizeof(tail55));
		return RAY_PARAMS_TAIL_55;
	}
	memcpy(p + RAY_PARAMS_HEAD_LEN, tail05, sizeof(tail05));
	return RAY_PARAMS_TAIL_05;
}

/*
 * Writes the startup parameters and issues their download. The card must be idle:
 * parameters are never written while it may still be reading the area.
 */
int
ray_download_params_issue(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_UPD_STARTUP);
	size_t tail = ray_build_startup_params(sc);
	bool issued = false;
	if (!card_busy(sc)) {
		ray_write_region(sc, RAY_HOST_TO_ECF_BASE, sc->sc_startup_params, RAY_PARAMS_HEAD_LEN);
		ray_write_region(sc, RAY_PARAMS_TAIL_OFF, sc->sc_startup_params + RAY_PARAMS_HEAD_LEN, tail);
		issued = ray_simple_cmd(sc, RAY_CMD_DOWNLOAD_PARAMS, SCP_UPD_STARTUP) != 0;
	}
	if (!issued) {
		printf("%s: card busy, cannot download parameters\n", xname(sc));
		ray_cmd_cancel(sc, SCP_UPD_STARTUP);
		ray_card_stop(sc);
		return EIO;
	}
	return 0;
}

/* Writes the 35 network parameters of the desired network and mode. */
void
ray_write_net_params(struct ray_softc *sc)
{
	uint8_t np[RAY_NET_PARAMS_LEN] = {};
	np[0] = sc->sc_mode;
	memcpy(np + 1, sc->sc_dnwid.name, 32);
	ray_write_region(sc, RAY_HOST_TO_ECF_BASE, np, sizeof(np));
}

bool
ray_net_changed(struct ray_softc *sc)
{
	return memcmp(&sc->sc_dnwid, &sc->sc_cnwid, sizeof(sc->sc_dnwid)) != 0 ||
	    sc->sc_mode != sc->sc_omode;
}

void
run_continuation(struct ray_softc *sc, ray_cmd_func_t f)
{
	if (f != nullptr)
		(*f)(sc);
}

} // namespace

/* ---- Shared memory ---- */

void
ray_read_region(struct ray_softc *sc, bus_size_t off, void *p, size_t n)
{
	auto *b = static_cast<uint8_t *>(p);
	for (size_t i = 0; i < n; i++)
		b[i] = sram_read_1(sc, off + i);
}

void
ray_write_region(struct ray_softc *sc, bus_size_t off, const void *p, size_t n)
{
	auto *b = static_cast<const uint8_t *>(p);
	for (size_t i = 0; i < n; i++)
		sram_write_1(sc, off + i, b[i]);
}

/* ---- Command blocks ---- */

int
ray_alloc_ccs(struct ray_softc *sc, bus_size_t *ccsp, u_int cmd, int track)
{
	if (track && card_busy(sc)) {
		ray_cmd_schedule(sc, track);
		return 0;
	}
	for (u_int i = RAY_CCS_CMD_FIRST; i <= RAY_CCS_CMD_LAST; i++) {
		if (sc->sc_ccsinuse[i])
			continue;
		sc->sc_ccsinuse[i] = 1;
		bus_size_t ccs = RAY_CCS_ADDR(i);
		sram_write_1(sc, ccs + RAY_CCS_STATUS, RAY_CCS_STATUS_BUSY);
		sram_write_1(sc, ccs + RAY_CCS_CMD, (uint8_t)cmd);
		sram_write_1(sc, ccs + RAY_CCS_LINK, RAY_CCS_LINK_NULL);
		*ccsp = ccs;
		return 1;
	}
	if (track)
		ray_cmd_schedule(sc, track);
	return 0;
}

void
ray_free_ccs(struct ray_softc *sc, bus_size_t ccs)
{
	sram_write_1(sc, ccs + RAY_CCS_STATUS, RAY_CCS_STATUS_FREE);
	u_int i = (u_int)RAY_CCS_INDEX(ccs);
	if (i <= RAY_CCS_LAST)
		sc->sc_ccsinuse[i] = 0;
}

int
ray_cmd_issue(struct ray_softc *sc, bus_size_t ccs, int track)
{
	ray_trace("%s: ray_cmd_issue 0x%x\n", xname(sc), track);
	for (int i = 0; i < RAY_ISSUE_POLLS; i++) {
		if (!card_busy(sc)) {
			hand_over(sc, (u_int)RAY_CCS_INDEX(ccs));
			ray_cmd_ran(sc, track);
			return 1;
		}
	}
	ray_free_ccs(sc, ccs);
	if (track)
		ray_cmd_schedule(sc, track);
	return 0;
}

int
ray_simple_cmd(struct ray_softc *sc, u_int cmd, int track)
{
	bus_size_t ccs;
	return ray_alloc_ccs(sc, &ccs, cmd, track) && ray_cmd_issue(sc, ccs, track);
}

/* ---- The scheduler ---- */

void
ray_cmd_schedule(struct ray_softc *sc, int cmdf)
{
	if (cmdf & SCP_UPD_MASK) {
		if (sc->sc_running & SCP_UPDATESUBCMD) {
			/* ray_cmd_done of the running sub-command schedules these. */
			sc->sc_scheduled |= cmdf;
			return;
		}
		cmdf |= SCP_UPDATESUBCMD;
	}
	ray_set_pending(sc, cmdf);
}

void
ray_set_pending(struct ray_softc *sc, int cmdf)
{
	sc->sc_scheduled |= cmdf;
	if (!sc->sc_sched_armed) {
		sc->sc_sched_armed = 1;
		callout_reset(&sc->sc_check_scheduled_ch, hz, ray_check_scheduled, sc);
	}
}

void
ray_cmd_cancel(struct ray_softc *sc, int cmdf)
{
	sc->sc_scheduled &= ~cmdf;
	if ((cmdf & SCP_UPD_MASK) && !(sc->sc_scheduled & SCP_UPD_MASK))
		sc->sc_scheduled &= ~SCP_UPDATESUBCMD;
	if (sc->sc_scheduled == 0 && sc->sc_sched_armed) {
		callout_stop(&sc->sc_check_scheduled_ch);
		sc->sc_sched_armed = 0;
	}
}

void
ray_cmd_ran(struct ray_softc *sc, int cmdf)
{
	if (cmdf & SCP_UPD_MASK)
		cmdf |= SCP_UPDATESUBCMD;
	sc->sc_running |= cmdf;
	if ((cmdf & SCP_TIMOCHECK_CMD_MASK) && !sc->sc_ccs_armed) {
		sc->sc_ccs_armed = 1;
		callout_reset(&sc->sc_check_ccs_ch, hz / 2, ray_check_ccs, sc);
	}
}

void
ray_cmd_done(struct ray_softc *sc, int cmdf)
{
	sc->sc_running &= ~cmdf;
	if (cmdf & SCP_UPD_MASK) {
		sc->sc_running &= ~SCP_UPDATESUBCMD;
		if (sc->sc_scheduled & SCP_UPD_MASK)
			ray_cmd_schedule(sc, sc->sc_scheduled & SCP_UPD_MASK);
	}
	if (!(sc->sc_running & SCP_TIMOCHECK_CMD_MASK) && sc->sc_ccs_armed) {
		callout_stop(&sc->sc_check_ccs_ch);
		sc->sc_ccs_armed = 0;
	}
}

int ray_cmd_is_scheduled(struct ray_softc *sc, int cmdf) { return (sc->sc_scheduled & cmdf) != 0; }
int ray_cmd_is_running(struct ray_softc *sc, int cmdf) { return (sc->sc_running & cmdf) != 0; }

void
ray_check_scheduled(void *arg)
{
	auto *sc = static_cast<struct ray_softc *>(arg);
	SplGuard g(splnet());
	ray_trace("%s: ray_check_scheduled sched 0x%x run 0x%x\n", xname(sc), sc->sc_scheduled, sc->sc_running);
	if (sc->sc_sched_armed)
		callout_stop(&sc->sc_check_scheduled_ch);
	sc->sc_sched_armed = 0;
	if (!function_enabled(sc))
		return;
	if (sc->sc_running & SCP_UPDATESUBCMD)
		sc->sc_scheduled &= ~SCP_UPDATESUBCMD;
	static const struct {
		int bit;
		void (*fn)(struct ray_softc *);
	} table[] = {
	    {SCP_UPDATESUBCMD, ray_update_subcmd},
	    {SCP_STARTASSOC, ray_start_assoc_cmd},
	    {SCP_REPORTPARAMS, ray_report_params_cmd},
	    {SCP_IFSTART, ray_intr_start},
	};
	for (auto &t : table) {
		if (!(sc->sc_scheduled & ~SCP_UPD_MASK) || card_busy(sc))
			break;
		if (sc->sc_scheduled & t.bit)
			(*t.fn)(sc);
	}
	if (sc->sc_scheduled & ~SCP_UPD_MASK)
		ray_set_pending(sc, sc->sc_scheduled & ~SCP_UPD_MASK);
}

void
ray_update_subcmd(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_UPDATESUBCMD);
	if (!if_running(sc))
		return;
	static const struct {
		int bit;
		void (*fn)(struct ray_softc *);
	} table[] = {
	    {SCP_UPD_STARTUP, ray_download_params},
	    {SCP_UPD_STARTJOIN, ray_net_start_join},
	    {SCP_UPD_PROMISC, ray_update_promisc_cmd},
	    {SCP_UPD_MCAST, ray_update_mcast_cmd},
	    {SCP_UPD_UPDATEPARAMS, ray_update_params_cmd},
	};
	for (auto &t : table) {
		if (!(sc->sc_scheduled & SCP_UPD_MASK) || (sc->sc_running & SCP_UPDATESUBCMD) || card_busy(sc))
			break;
		if (sc->sc_scheduled & SCP_UPD_MASK & (t.bit - 1))
			break;
		if (sc->sc_scheduled & t.bit)
			(*t.fn)(sc);
	}
	/*
	 * Sub-commands left waiting (the card was busy) need bit 0x0001 scheduled again, or
	 * nothing would ever run them.
	 */
	if ((sc->sc_scheduled & SCP_UPD_MASK) && !(sc->sc_running & SCP_UPDATESUBCMD) &&
	    !(sc->sc_scheduled & SCP_UPDATESUBCMD))
		ray_cmd_schedule(sc, sc->sc_scheduled & SCP_UPD_MASK);
}

void
ray_check_ccs(void *arg)
{
	auto *sc = static_cast<struct ray_softc *>(arg);
	SplGuard g(splnet());
	sc->sc_ccs_armed = 0;
	if (!function_enabled(sc))
		return;
	for (u_int i = RAY_CCS_CMD_FIRST; i <= RAY_CCS_CMD_LAST; i++) {
		if (!sc->sc_ccsinuse[i])
			continue;
		bus_size_t ccs = RAY_CCS_ADDR(i);
		if (sc->sc_ccsinuse[i] == RAY_CCS_ABANDONED) {
			if (sram_read_1(sc, ccs + RAY_CCS_STATUS) >= RAY_CCS_STATUS_COMPLETE)
				ray_free_ccs(sc, ccs);
			continue;
		}
		uint8_t cmd = sram_read_1(sc, ccs + RAY_CCS_CMD);
		if (cmd != RAY_CMD_DOWNLOAD_PARAMS && cmd != RAY_CMD_UPDATE_PARAMS && cmd != RAY_CMD_UPDATE_MCAST)
			continue;
		switch (sram_read_1(sc, ccs + RAY_CCS_STATUS)) {
		case RAY_CCS_STATUS_FREE:
			run_continuation(sc, ray_ccs_done(sc, ccs));
			return;
		case RAY_CCS_STATUS_BUSY:
			sc->sc_ccs_armed = 1;
			callout_reset(&sc->sc_check_ccs_ch, hz / 2, ray_check_ccs, sc);
			return;
		default:
			if (sc->sc_ccsinuse[i] == 1) {
				/* Its interrupt gets one more tick. */
				sc->sc_ccsinuse[i] = 2;
				sc->sc_ccs_armed = 1;
				callout_reset(&sc->sc_check_ccs_ch, 1, ray_check_ccs, sc);
			} else {
				run_continuation(sc, ray_ccs_done(sc, ccs));
			}
			return;
		}
	}
}

/* ---- Interrupts and completions ---- */

int
ray_intr(void *arg)
{
	auto *sc = static_cast<struct ray_softc *>(arg);
	if (!function_enabled(sc))
		return 0;
	if ((++sc->sc_intrcnt & 0x1f) == 0)
		ray_ack_statistics(sc);
	if (reg_read(sc, RAY_HCSIR) == 0)
		return 0;
	u_int i = sram_read_1(sc, RAY_SCB_RCCSI);
	ray_trace("%s: intr ccs %d\n", xname(sc), i);
	ray_cmd_func_t cont = nullptr;
	if (i <= RAY_CCS_LAST) {
		/* A command CCS already completed by the check timer is not completed twice. */
		if (i >= RAY_CCS_CMD_FIRST && sc->sc_ccsinuse[i] == RAY_CCS_ABANDONED)
			ray_free_ccs(sc, RAY_CCS_ADDR(i));
		else if (i < RAY_CCS_CMD_FIRST || sc->sc_ccsinuse[i])
			cont = ray_ccs_done(sc, RAY_CCS_ADDR(i));
	} else if (i <= RAY_RCCS_LAST) {
		cont = ray_rccs_intr(sc, RAY_CCS_ADDR(i));
	} else {
		printf("%s: intr: bad cmd index %d\n", xname(sc), i);
	}
	run_continuation(sc, cont);
	if (function_enabled(sc))
		reg_write(sc, RAY_HCSIR, 0);
	return 1;
}

ray_cmd_func_t
ray_ccs_done(struct ray_softc *sc, bus_size_t ccs)
{
	u_int cmd = sram_read_1(sc, ccs + RAY_CCS_CMD);
	u_int stat = sram_read_1(sc, ccs + RAY_CCS_STATUS);
	ray_trace("%s: ccs done cmd 0x%x stat %d\n", xname(sc), cmd, stat);
	ray_cmd_func_t cont = nullptr;
	switch (cmd) {
	case RAY_CMD_DOWNLOAD_PARAMS:
		ray_cmd_done(sc, SCP_UPD_STARTUP);
		ifflags(sc) &= ~IFFL_OUTPUT_BUSY;
		sc->sc_omode = sc->sc_mode;
		sc->sc_cnwid = sc->sc_dnwid;
		cont = ray_net_start_join;
		break;
	case RAY_CMD_UPDATE_PARAMS:
		cont = ray_update_params_done(sc, ccs, stat);
		break;
	case RAY_CMD_REPORT_PARAMS:
		ray_cmd_done(sc, SCP_REPORTPARAMS);
		if (sc->sc_repreq != nullptr) {
			struct ray_param_request *pr = sc->sc_repreq;
			pr->r_failcause = sram_read_1(sc, ccs + RAY_PARAM_FAILCAUSE);
			pr->r_len = sram_read_1(sc, ccs + RAY_PARAM_LEN);
			ray_read_region(sc, RAY_ECF_TO_HOST_BASE, pr->r_data, pr->r_len);
			sc->sc_repreq = nullptr;
			wakeup(pr);
		}
		break;
	case RAY_CMD_UPDATE_MCAST:
		ray_cmd_done(sc, SCP_UPD_MCAST);
		if (stat == RAY_CCS_STATUS_FAIL)
			cont = ray_reset_recover;
		break;
	case RAY_CMD_START_NET:
	case RAY_CMD_JOIN_NET:
		cont = ray_net_start_join_done(sc, cmd, ccs, stat);
		break;
	case RAY_CMD_START_ASSOC:
		ray_cmd_done(sc, SCP_STARTASSOC);
		if (stat == RAY_CCS_STATUS_FAIL) {
			cont = ray_net_start_join;
		} else {
			sc->sc_havenet = 1;
			cont = ray_intr_start;
		}
		break;
	case RAY_CMD_TX_REQ:
		if (ifflags(sc) & IFFL_OUTPUT_BUSY) {
			ifflags(sc) &= ~IFFL_OUTPUT_BUSY;
			cont = ray_intr_start;
		}
		sram_write_1(sc, ccs + RAY_CCS_STATUS, RAY_CCS_STATUS_FREE);
		ray_check_scheduled(sc);
		return cont;
	case RAY_CMD_UPDATE_APM:
	case 10:
	case 11:
	case 12:
	case 13:
		break;
	default:
		printf("%s: intr: unknown command 0x%x\n", sc_ifp(sc)->if_fullname, cmd);
		break;
	}
	ray_free_ccs(sc, ccs);
	ray_check_scheduled(sc);
	return cont;
}

ray_cmd_func_t
ray_rccs_intr(struct ray_softc *sc, bus_size_t ccs)
{
	u_int cmd = sram_read_1(sc, ccs + RAY_CCS_CMD);
	ray_cmd_func_t cont = nullptr;
	switch (cmd) {
	case RAY_ECMD_RX_DONE:
		ray_recv(sc, ccs);
		break;
	case RAY_ECMD_JAPAR:
		if (sc->sc_mode == RAY_MODE_INFRA) {
			ray_read_region(sc, ccs + RAY_JAPAR_BSSID, sc->sc_bssid, ETHER_ADDR_LEN);
			cont = ray_start_assoc_cmd;
		}
		break;
	case RAY_ECMD_NET_LOST:
		sc->sc_havenet = 0;
		break;
	case RAY_ECMD_NOP:
		break;
	default:
		ray_ack_statistics(sc);
		/* This firmware posts code 0x55 in CCS 0x55 now and then; it means nothing. */
		if (!(sc->sc_ecf_startup[RAY_STARTUP_FWVER] == RAY_FW_55 && cmd == 0x55 &&
			RAY_CCS_INDEX(ccs) == 0x55))
			printf("%s: intr: unknown command 0x%x\n", xname(sc), cmd);
		break;
	}
	sram_write_1(sc, ccs + RAY_CCS_STATUS, RAY_CCS_STATUS_FREE);
	return cont;
}

void
ray_reset_recover(struct ray_softc *sc)
{
	sc->sc_resetloopcnt++;
	if (sc->sc_resetloopcnt < RAY_MAX_RESETS) {
		printf("%s: unexpected failure resetting hw [%d more]\n", xname(sc),
		    RAY_MAX_RESETS - sc->sc_resetloopcnt);
		callout_stop(&sc->sc_reset_resetloop_ch);
		(void)ray_card_restart(sc);
		callout_reset(&sc->sc_reset_resetloop_ch, RAY_RESET_WINDOW_S * hz, ray_reset_resetloop, sc);
	} else if (sc->sc_resetloopcnt == RAY_MAX_RESETS) {
		printf("%s: unable to correct, disabling\n", xname(sc));
		callout_stop(&sc->sc_reset_resetloop_ch);
		callout_reset(&sc->sc_disable_ch, 1, ray_disable_timo, sc);
	}
}

/* ---- Enable, initialisation, stop ---- */

int
ray_card_enable(struct ray_softc *sc)
{
	sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_NET, ray_intr, sc);
	if (sc->sc_ih == nullptr)
		return EIO;
	int error = ray_card_init(sc);
	if (error) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	return error;
}

namespace {

/* Everything of a (re)initialisation after the function is enabled and its firmware restarted. */
int
ray_card_setup(struct ray_softc *sc)
{
	memset(sc->sc_ccsinuse, 0, sizeof(sc->sc_ccsinuse));
	sc->sc_havenet = 0;
	memset(sc->sc_bssid, 0, sizeof(sc->sc_bssid));
	sc->sc_deftxrate = 0;
	sc->sc_authstate = RAY_AUTH_NONE;
	sc->sc_txpad = 0;
	sc->sc_promisc = 0;
	sc->sc_running = 0;
	sc->sc_scheduled = 0;
	sc->sc_intrcnt = 0;
	ray_read_region(sc, RAY_ECF_TO_HOST_BASE, sc->sc_ecf_startup, sizeof(sc->sc_ecf_startup));
	if (sc->sc_ecf_startup[RAY_STARTUP_SELFTEST] != RAY_SELFTEST_PASSED) {
		pcmcia_function_disable(sc->sc_pf);
		printf("%s: card failed self test: status %d\n", xname(sc),
		    sc->sc_ecf_startup[RAY_STARTUP_SELFTEST]);
		return EIO;
	}
	sc->sc_txpad = sc->sc_ecf_startup[RAY_STARTUP_TXPAD];
	if (sc->sc_ecf_startup[RAY_STARTUP_FWVER] == RAY_FW_55 && sc->sc_txpad == 0x55)
		sc->sc_txpad = 0x20;
	for (u_int i = 0; i <= RAY_CCS_LAST; i++)
		sram_write_1(sc, RAY_CCS_ADDR(i) + RAY_CCS_STATUS, RAY_CCS_STATUS_FREE);
	reg_write(sc, RAY_HCSIR, 0);
	callout_init(&sc->sc_check_ccs_ch);
	callout_init(&sc->sc_check_scheduled_ch);
	sc->sc_ccs_armed = sc->sc_sched_armed = 0;

	struct ifnet *ifp = sc_ifp(sc);
	ifp->if_status_flags |= IFFL_RUNNING | IFFL_OUTPUT_BUSY;
	if (ifp->if_status_flags & IFFL_ALLMULTI)
		ifp->if_status_flags |= IFFL_PROMISC;
	else if (ifp->if_promisc_refs == 0)
		ifp->if_status_flags &= ~IFFL_PROMISC;
	sc->sc_promisc = (ifp->if_status_flags & IFFL_PROMISC) ? 1 : 0;
	return ray_download_params_issue(sc);
}

/* Stops the timers and fails the user requests waiting on the card; the function stays on. */
void
ray_card_quiesce(struct ray_softc *sc)
{
	callout_stop(&sc->sc_check_ccs_ch);
	sc->sc_ccs_armed = 0;
	callout_stop(&sc->sc_check_scheduled_ch);
	sc->sc_sched_armed = 0;
	/* A start/join in flight on a card being turned off has nothing to wait for. */
	callout_stop(&sc->sc_start_join_timo_ch);
	if (sc->sc_repreq != nullptr) {
		sc->sc_repreq->r_failcause = RAY_FAILCAUSE_EDEVSTOP;
		wakeup(sc->sc_repreq);
		sc->sc_repreq = nullptr;
	}
	if (sc->sc_updreq != nullptr) {
		sc->sc_updreq->r_failcause = RAY_FAILCAUSE_EDEVSTOP;
		wakeup(sc->sc_updreq);
		sc->sc_updreq = nullptr;
	}
	sc->sc_running = 0;
	sc->sc_scheduled = 0;
	sc->sc_havenet = 0;
	ifflags(sc) &= ~(IFFL_RUNNING | IFFL_OUTPUT_BUSY);
}

/*
 * Recovery runs at interrupt level, where the socket's power cycle cannot wait: the card
 * stays powered and its firmware is restarted by enabling its configuration again.
 */
int
ray_card_restart(struct ray_softc *sc)
{
	ray_card_quiesce(sc);
	if (!function_enabled(sc))
		return ray_card_init(sc);
	int option = pcmcia_ccr_read(sc->sc_pf, PCMCIA_CCR_OPTION);
	pcmcia_ccr_write(sc->sc_pf, PCMCIA_CCR_OPTION, option);
	return ray_card_setup(sc);
}

} // namespace

int
ray_card_init(struct ray_softc *sc)
{
	ray_trace("%s: ray_card_init\n", xname(sc));
	if (if_running(sc))
		ray_card_stop(sc);
	if (pcmcia_function_enable(sc->sc_pf))
		return EIO;
	return ray_card_setup(sc);
}

void
ray_card_stop(struct ray_softc *sc)
{
	ray_trace("%s: ray_card_stop\n", xname(sc));
	ray_card_quiesce(sc);
	if (function_enabled(sc))
		pcmcia_function_disable(sc->sc_pf);
}

void
ray_card_disable(struct ray_softc *sc)
{
	ray_card_stop(sc);
	sc->sc_resetloopcnt = 0;
	if (sc->sc_ih != nullptr) {
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
}

/* ---- The PC-Card attachment ---- */

int
ray_ca_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	if (!ray_trace_started) {
		ray_trace_started = true;
		microtime(&ray_trace_last);
	}
	return pa->manufacturer == 0x01a6 && pa->product == 0 ? 1 : 0;
}

int
ray_ca_validate_config(struct pcmcia_config_table_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_memspace != 1 || cfe->num_iospace != 0 ||
	    cfe->memspace[0].length != RAY_MEMSIZE)
		return EINVAL;
	return 0;
}

void
ray_ca_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct ray_softc *>(self);
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct ifnet *ifp = sc_ifp(sc);
	sc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(sc->sc_pf, ray_ca_validate_config);
	if (error) {
		aprint_error("%s: configure failed, error=%d\n", xname(sc), error);
		return;
	}
	struct pcmcia_config_table_entry *cfe = sc->sc_pf->cfe;
	sc->sc_memt = cfe->memspace[0].handle.memt;
	if (bus_space_subregion(sc->sc_memt, cfe->memspace[0].handle.memh, cfe->memspace[0].offset,
		RAY_MEMSIZE, &sc->sc_memh)) {
		aprint_error("%s: configure failed, error=%d\n", xname(sc), EIO);
		pcmcia_function_unconfigure(sc->sc_pf);
		return;
	}
	callout_init(&sc->sc_reset_resetloop_ch);
	callout_init(&sc->sc_disable_ch);
	callout_init(&sc->sc_start_join_timo_ch);
	callout_init(&sc->sc_check_ccs_ch);
	callout_init(&sc->sc_check_scheduled_ch);
	if (ray_card_enable(sc)) {
		pcmcia_function_unconfigure(sc->sc_pf);
		return;
	}
	ray_read_region(sc, RAY_ECF_TO_HOST_BASE, sc->sc_ecf_startup, sizeof(sc->sc_ecf_startup));
	const uint8_t *ep = sc->sc_ecf_startup;
	if (ep[RAY_STARTUP_SELFTEST] != RAY_SELFTEST_PASSED) {
		aprint_error("%s: card failed self test: status %d\n", xname(sc), ep[RAY_STARTUP_SELFTEST]);
		ray_card_disable(sc);
		pcmcia_function_unconfigure(sc->sc_pf);
		return;
	}
	if (ep[RAY_STARTUP_FWVER] != RAY_FW_55 && ep[RAY_STARTUP_FWVER] != RAY_FW_05) {
		aprint_error("%s: unsupported firmware version %d\n", xname(sc), ep[RAY_STARTUP_FWVER]);
		ray_card_disable(sc);
		pcmcia_function_unconfigure(sc->sc_pf);
		return;
	}
	reg_write(sc, RAY_HCSIR, 0);
	sc->sc_dnwid.len = 12;
	memset(sc->sc_dnwid.name, 0, sizeof(sc->sc_dnwid.name));
	memcpy(sc->sc_dnwid.name, "NETWORK_NAME", 12);
	sc->sc_cnwid = sc->sc_dnwid;
	sc->sc_countrycode = 1;
	sc->sc_mode = sc->sc_omode = RAY_MODE_ADHOC;

	aprint_normal("%s: firmware version %d\n", xname(sc), ep[RAY_STARTUP_FWVER]);
	if (ep[RAY_STARTUP_FWVER] != RAY_FW_55)
		aprint_normal("%s: supported rates %0x:%0x:%0x:%0x:%0x:%0x:%0x:%0x\n", xname(sc),
		    ep[8], ep[9], ep[10], ep[11], ep[12], ep[13], ep[14], ep[15]);
	aprint_normal("%s: 802.11 address %s\n", xname(sc), ether_sprintf(ep + RAY_STARTUP_MAC));

	memcpy(ifp->if_fullname, xname(sc), IFNAMSIZ);
	ifp->if_driver_softc = sc;
	ifp->if_op_start = ray_if_start;
	ifp->if_op_ioctl = ray_ifioctl;
	ifp->if_stats.ifs_mtu = ETHERMTU;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST;
	if_attach(ifp);
	ether_ifattach(ifp, ep + RAY_STARTUP_MAC);
	/* The 802.11 header and the SNAP header in front of the type field. */
	ifp->if_stats.ifs_hdrlen = 38;
	ifmedia_init(&sc->sc_media, 0, ray_mediachange, ray_mediastatus);
	ifmedia_add(&sc->sc_media, RAY_MEDIA_ADHOC, 0, nullptr);
	ifmedia_add(&sc->sc_media, RAY_MEDIA_INFRA, 0, nullptr);
	ifmedia_set(&sc->sc_media, RAY_MEDIA_ADHOC);

	sc->sc_sdhook = shutdownhook_establish(ray_shutdown, sc);
	sc->sc_pwrhook = powerhook_establish(ray_power, sc);
	sc->sc_attached = 1;
	/* Off until the interface is brought up. */
	ray_card_disable(sc);
}

int
ray_ca_detach(struct device *self, int)
{
	auto *sc = reinterpret_cast<struct ray_softc *>(self);
	struct ifnet *ifp = sc_ifp(sc);
	if (!sc->sc_attached)
		return 0;
	if (sc->sc_pwrhook != nullptr)
		powerhook_disestablish(sc->sc_pwrhook);
	if (sc->sc_sdhook != nullptr)
		shutdownhook_disestablish(sc->sc_sdhook);
	if (ifp->if_status_flags & IFFL_UP)
		ray_card_disable(sc);
	/* No timer may run on the record once it is gone. */
	callout_stop(&sc->sc_reset_resetloop_ch);
	callout_stop(&sc->sc_disable_ch);
	callout_stop(&sc->sc_start_join_timo_ch);
	callout_stop(&sc->sc_check_ccs_ch);
	callout_stop(&sc->sc_check_scheduled_ch);
	ifmedia_delete_instance(&sc->sc_media, IFM_INST_ANY);
	ether_ifdetach(ifp);
	if_detach(ifp);
	pcmcia_function_unconfigure(sc->sc_pf);
	sc->sc_attached = 0;
	return 0;
}

int
ray_ca_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct ray_softc *>(self);
	SplGuard g(splnet());
	if (act == DVACT_ACTIVATE)
		return EOPNOTSUPP;
	if (act == DVACT_DEACTIVATE)
		if_deactivate(sc_ifp(sc));
	return 0;
}

/* ---- Transmission ---- */

void
ray_if_start(struct ifnet *ifp)
{
	ray_intr_start(static_cast<struct ray_softc *>(ifp->if_driver_softc));
}

u_int
ray_find_free_tx_ccs(struct ray_softc *sc, u_int hint)
{
	for (u_int i = hint; i <= RAY_CCS_TX_LAST; i++)
		if (sram_read_1(sc, RAY_CCS_ADDR(i) + RAY_CCS_STATUS) == RAY_CCS_STATUS_FREE)
			return i;
	for (u_int i = RAY_CCS_TX_FIRST; i < hint && i <= RAY_CCS_TX_LAST; i++)
		if (sram_read_1(sc, RAY_CCS_ADDR(i) + RAY_CCS_STATUS) == RAY_CCS_STATUS_FREE)
			return i;
	return RAY_CCS_LINK_NULL;
}

bus_size_t
ray_alloc_tx_ccs(struct ray_softc *sc, size_t pktlen, u_int i, u_int pi)
{
	bus_size_t ccs = RAY_CCS_ADDR(i);
	bus_size_t bufp = RAY_TX_BASE + (bus_size_t)i * RAY_TX_BUF_SIZE + (bus_size_t)sc->sc_txpad;
	sram_write_1(sc, ccs + RAY_CCS_STATUS, RAY_CCS_STATUS_BUSY);
	sram_write_1(sc, ccs + RAY_CCS_CMD, RAY_CMD_TX_REQ);
	sram_write_1(sc, ccs + RAY_CCS_LINK, RAY_CCS_LINK_NULL);
	sram_write_be2(sc, ccs + RAY_TX_BUFP, (uint16_t)bufp);
	sram_write_be2(sc, ccs + RAY_TX_LEN, (uint16_t)pktlen);
	sram_write_1(sc, ccs + RAY_TX_RATE, sc->sc_deftxrate);
	sram_write_1(sc, ccs + RAY_TX_ANTENNA, 0);
	sram_write_1(sc, ccs + RAY_TX_PAD15, 0);
	if (pi != RAY_CCS_LINK_NULL)
		sram_write_1(sc, RAY_CCS_ADDR(pi) + RAY_CCS_LINK, (uint8_t)i);
	return bufp + RAY_TX_PHY_HDR;
}

void
ray_free_tx_ccs_chain(struct ray_softc *sc, u_int i)
{
	for (int n = 0; i <= RAY_CCS_TX_LAST && n <= RAY_CCS_TX_LAST; n++) {
		bus_size_t ccs = RAY_CCS_ADDR(i);
		u_int next = sram_read_1(sc, ccs + RAY_CCS_LINK);
		sram_write_1(sc, ccs + RAY_CCS_STATUS, RAY_CCS_STATUS_FREE);
		i = next;
	}
}

void
ray_dump_mbuf(struct ray_softc *sc, struct mbuf *m)
{
	printf("%s: pkt dump:", xname(sc));
	int i = 0;
	for (; m != nullptr; m = m->m_next)
		for (int k = 0; k < m->m_len; k++, i++) {
			if ((i % 16) == 0)
				printf("\n");
			printf(" %02x", (uint8_t)m->m_data[k]);
		}
	printf("\n");
}

void
ray_intr_start(struct ray_softc *sc)
{
	struct ifnet *ifp = sc_ifp(sc);
	ray_cmd_cancel(sc, SCP_IFSTART);
	if (!if_running(sc) || !sc->sc_havenet || ifp->if_sendq.ifq_count == 0)
		return;
	if (card_busy(sc)) {
		ray_cmd_schedule(sc, SCP_IFSTART);
		return;
	}
	if (sc->sc_authstate == RAY_AUTH_NEEDED) {
		sc->sc_authstate = RAY_AUTH_WAITING;
		(void)ray_send_auth(sc, sc->sc_authid, 1);
		return;
	}
	const bool link0 = (ifp->if_status_flags & IFFL_LINK0) != 0;
	u_int hint = 0, previ = RAY_CCS_LINK_NULL, firsti = RAY_CCS_LINK_NULL;
	int pcount = 0;
	for (;;) {
		u_int i = ray_find_free_tx_ccs(sc, hint);
		if (i == RAY_CCS_LINK_NULL) {
			ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
			break;
		}
		struct mbuf *m0 = ifq_dequeue(&ifp->if_sendq);
		if (m0 == nullptr)
			break;
		if (m0->m_pkthdr.len > ETHER_MAX_LEN_PLAIN) {
			ifp->if_stats.ifs_out_errors++;
			m_freem(m0);
			continue;
		}
		if (m0->m_len < ETHER_HDR_LEN && (m0 = m_pullup(m0, ETHER_HDR_LEN)) == nullptr) {
			ifp->if_stats.ifs_out_errors++;
			continue;
		}
		struct ether_header eh;
		memcpy(&eh, m0->m_data, ETHER_HDR_LEN);
		const u_int et = (u_int)((uint8_t)m0->m_data[12] << 8 | (uint8_t)m0->m_data[13]);
		int room;
		if (link0) {
			if (et <= ETHERMTU) {
				ifp->if_stats.ifs_out_errors++;
				m_freem(m0);
				continue;
			}
			room = RAY_80211_HDR_LEN;
		} else if (et > ETHERMTU) {
			room = RAY_80211_HDR_LEN + RAY_SNAP_LEN - (ETHER_HDR_LEN - 2);
		} else {
			/* An LLC frame: the 802.11 header takes the Ethernet header's place. */
			room = RAY_80211_HDR_LEN - ETHER_HDR_LEN;
		}
		if (m_leadingspace(m0) >= room) {
			m0->m_data -= room;
			m0->m_len += room;
			m0->m_pkthdr.len += room;
		} else if ((m0 = m_prepend(m0, room, M_DONTWAIT)) == nullptr) {
			ifp->if_stats.ifs_out_errors++;
			continue;
		} else {
			m0->m_pkthdr.len += room;
		}
		if (m0->m_len < room + ETHER_HDR_LEN && (m0 = m_pullup(m0, room + ETHER_HDR_LEN)) == nullptr) {
			ifp->if_stats.ifs_out_errors++;
			continue;
		}
		auto *wh = reinterpret_cast<uint8_t *>(m0->m_data);
		memset(wh, 0, RAY_80211_HDR_LEN);
		wh[0] = RAY_FC0_TYPE_DATA;
		if (sc->sc_mode == RAY_MODE_ADHOC) {
			wh[1] = RAY_FC1_DIR_NODS;
			memcpy(wh + 4, eh.ether_dhost, ETHER_ADDR_LEN);
			memcpy(wh + 10, eh.ether_shost, ETHER_ADDR_LEN);
			memcpy(wh + 16, sc->sc_bssid, ETHER_ADDR_LEN);
		} else {
			wh[1] = RAY_FC1_DIR_TODS;
			memcpy(wh + 4, sc->sc_bssid, ETHER_ADDR_LEN);
			memcpy(wh + 10, eh.ether_shost, ETHER_ADDR_LEN);
			memcpy(wh + 16, eh.ether_dhost, ETHER_ADDR_LEN);
		}
		if (!link0 && et > ETHERMTU)
			memcpy(wh + RAY_80211_HDR_LEN, llc_snap, RAY_SNAP_LEN);
		const int pktlen = m0->m_pkthdr.len;
		bus_size_t bufp = ray_alloc_tx_ccs(sc, (size_t)pktlen, i, previ);
		if (bufp + (bus_size_t)pktlen > RAY_TX_END)
			panic("ray_intr_start");
		for (struct mbuf *m = m0; m != nullptr; m = m->m_next) {
			ray_write_region(sc, bufp, m->m_data, (size_t)m->m_len);
			bufp += (bus_size_t)m->m_len;
		}
		if (ifp->if_capture != nullptr) {
			if (link0) {
				/* Listeners see the Ethernet frame, not the card's header. */
				m0->m_data += RAY_80211_HDR_LEN;
				m0->m_len -= RAY_80211_HDR_LEN;
				m0->m_pkthdr.len -= RAY_80211_HDR_LEN;
			}
			bpf_mtap(ifp->if_capture, m0);
		}
		if (ray_debug && ray_debug_dump_tx)
			ray_dump_mbuf(sc, m0);
		m_freem(m0);
		pcount++;
		if (firsti == RAY_CCS_LINK_NULL)
			firsti = i;
		previ = i;
		hint = i;
	}
	if (firsti == RAY_CCS_LINK_NULL)
		return;
	if (!card_busy(sc)) {
		hand_over(sc, firsti);
		ifp->if_stats.ifs_out_packets += (uint64_t)pcount;
	} else {
		printf("%s: dropping tx packets device busy\n", xname(sc));
		ray_free_tx_ccs_chain(sc, firsti);
		ifp->if_stats.ifs_out_errors += (uint64_t)pcount;
	}
}

/* ---- Reception ---- */

void
ray_recv(struct ray_softc *sc, bus_size_t ccs)
{
	struct ifnet *ifp = sc_ifp(sc);
	const bool link0 = (ifp->if_status_flags & IFFL_LINK0) != 0;
	const int pktlen = sram_read_be2(sc, ccs + RAY_RX_PKTLEN);
	const int pad = link0 ? 2 : 0;
	struct mbuf *m = nullptr;
	bool ok = true;
	if (pktlen < RAY_RX_MIN || pktlen > RAY_RX_MAX) {
		ifp->if_stats.ifs_in_errors++;
		ok = false;
	} else {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m != nullptr && pktlen + pad > MHLEN) {
			m_clget(m, M_DONTWAIT);
			if (!(m->m_flags & MB_EXTERNAL)) {
				m_freem(m);
				m = nullptr;
			}
		}
		if (m == nullptr) {
			ifp->if_stats.ifs_in_errors++;
			ok = false;
		} else {
			m->m_data += pad;
		}
	}

	/*
	 * Walk the fragments along the card's links. Every CCS of the chain goes back to the
	 * card whatever happens; the links are the card's word and are bounded here: an index
	 * outside 64-127 ends the walk, and a chain that comes back on itself is dropped.
	 */
	uint8_t *dst = m != nullptr ? reinterpret_cast<uint8_t *>(m->m_data) : nullptr;
	int tlen = 0;
	bool visited[RAY_RCCS_LAST + 1] = {};
	u_int ni = (u_int)RAY_CCS_INDEX(ccs);
	for (;;) {
		if (visited[ni]) {
			if (ok)
				ifp->if_stats.ifs_in_errors++;
			ok = false;
			break;
		}
		visited[ni] = true;
		bus_size_t c = RAY_CCS_ADDR(ni);
		const u_int bufp = sram_read_be2(sc, c + RAY_RX_BUFP);
		const int len = sram_read_be2(sc, c + RAY_RX_LEN);
		const u_int next = sram_read_1(sc, c + RAY_RX_NEXT);
		if (ok) {
			if (tlen + len > pktlen || bufp < RAY_RX_BASE || bufp >= RAY_RX_END) {
				ifp->if_stats.ifs_in_errors++;
				ok = false;
			} else {
				int first = (int)(RAY_RX_END - bufp);
				if (first > len)
					first = len;
				ray_read_region(sc, bufp, dst + tlen, (size_t)first);
				if (len > first)
					ray_read_region(sc, RAY_RX_BASE, dst + tlen + first, (size_t)(len - first));
				tlen += len;
			}
		}
		sram_write_1(sc, c + RAY_CCS_STATUS, RAY_CCS_STATUS_FREE);
		if (next == 0 || next == RAY_CCS_LINK_NULL)
			break;
		if (next < RAY_RCCS_FIRST || next > RAY_RCCS_LAST) {
			printf("ray_recv: bad ccs index 0x%x\n", next);
			ok = false;
			break;
		}
		ni = next;
	}
	/* Fragments that do not fill the frame would hand on bytes nobody wrote. */
	if (ok && tlen != pktlen) {
		ifp->if_stats.ifs_in_errors++;
		ok = false;
	}
	if (!ok) {
		m_freem(m);
		return;
	}
	m->m_pkthdr.len = m->m_len = pktlen;
	m->m_pkthdr.rcvif = ifp;
	uint8_t *frame = dst;
	if (ray_debug && ray_debug_dump_rx)
		hexdump(frame, pktlen, 16, 4, 0);
	const uint8_t fc0 = frame[0];
	if ((fc0 & RAY_FC0_VERSION_MASK) != 0) {
		m_freem(m);
		return;
	}
	if ((fc0 & RAY_FC0_TYPE_MASK) == RAY_FC0_TYPE_MGT) {
		switch (fc0 & RAY_FC0_SUBTYPE_MASK) {
		case RAY_FC0_SUBTYPE_AUTH:
			if (pktlen >= RAY_AUTH_FRAME_LEN)
				ray_recv_auth(sc, frame);
			break;
		case RAY_FC0_SUBTYPE_BEACON:
			break;
		case RAY_FC0_SUBTYPE_DEAUTH:
			sc->sc_authstate = RAY_AUTH_NONE;
			break;
		default:
			hexdump(frame, pktlen, 16, 4, 0);
			break;
		}
		m_freem(m);
		return;
	}
	if ((fc0 & RAY_FC0_TYPE_MASK) != RAY_FC0_TYPE_DATA || pktlen < 32) {
		m_freem(m);
		return;
	}
	const bool issnap = memcmp(frame + RAY_80211_HDR_LEN, llc_snap, RAY_SNAP_LEN) == 0;
	if (!issnap && !link0) {
		m_freem(m);
		return;
	}
	uint8_t src[ETHER_ADDR_LEN], dstaddr[ETHER_ADDR_LEN];
	memcpy(dstaddr, frame + 4, ETHER_ADDR_LEN);
	switch (frame[1] & RAY_FC1_DIR_MASK) {
	case RAY_FC1_DIR_NODS:
		memcpy(src, frame + 10, ETHER_ADDR_LEN);
		break;
	case RAY_FC1_DIR_FROMDS:
		memcpy(src, frame + 16, ETHER_ADDR_LEN);
		break;
	default:
		m_freem(m);
		return;
	}
	if (issnap) {
		/* The Ethernet header ends at the type field that follows the SNAP header. */
		const int at = RAY_80211_HDR_LEN + RAY_SNAP_LEN - 2 * ETHER_ADDR_LEN;
		memcpy(frame + at, dstaddr, ETHER_ADDR_LEN);
		memcpy(frame + at + ETHER_ADDR_LEN, src, ETHER_ADDR_LEN);
		m_adj(m, at);
	} else {
		m_adj(m, RAY_80211_HDR_LEN);
	}
	if (ifp->if_capture != nullptr)
		bpf_mtap(ifp->if_capture, m);
	ifp->if_stats.ifs_in_packets++;
	(*ifp->if_op_input)(ifp, m);
}

void
ray_recv_auth(struct ray_softc *sc, const uint8_t *frame)
{
	if (sc->sc_mode == RAY_MODE_INFRA)
		return;
	hexdump(frame, RAY_AUTH_FRAME_LEN, 16, 4, 0);
	const u_int seq = (u_int)(frame[26] | frame[27] << 8);
	if (seq == 1) {
		if (ray_send_auth(sc, frame + 10, 2) == 0) {
			memcpy(sc->sc_authid, frame + 10, ETHER_ADDR_LEN);
			sc->sc_authstate = RAY_AUTH_NEEDED;
		}
	} else if (seq == 2) {
		sc->sc_authstate = RAY_AUTH_AUTH;
	}
}

int
ray_send_auth(struct ray_softc *sc, const uint8_t *dest, uint8_t auth_seq)
{
	/* A hand-over the card has not taken yet would be lost under a new one. */
	if (card_busy(sc))
		return EBUSY;
	u_int i = ray_find_free_tx_ccs(sc, 0);
	if (i == RAY_CCS_LINK_NULL)
		return ENOMEM;
	uint8_t f[RAY_AUTH_FRAME_LEN] = {};
	f[0] = RAY_FC0_TYPE_MGT | RAY_FC0_SUBTYPE_AUTH;
	memcpy(f + 4, dest, ETHER_ADDR_LEN);
	memcpy(f + 10, sc->sc_ecf_startup + RAY_STARTUP_MAC, ETHER_ADDR_LEN);
	memcpy(f + 16, sc->sc_bssid, ETHER_ADDR_LEN);
	f[26] = auth_seq;
	bus_size_t bufp = ray_alloc_tx_ccs(sc, sizeof(f), i, RAY_CCS_LINK_NULL);
	ray_write_region(sc, bufp, f, sizeof(f));
	hand_over(sc, i);
	return 0;
}

/* ---- Start, join, association ---- */

void
ray_download_params(struct ray_softc *sc)
{
	(void)ray_download_params_issue(sc);
}

void
ray_net_start_join(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_UPD_STARTJOIN);
	if (!if_running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_STARTJOIN);
		return;
	}
	u_int cmd = sc->sc_mode == RAY_MODE_ADHOC ? RAY_CMD_START_NET : RAY_CMD_JOIN_NET;
	bus_size_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, cmd, SCP_UPD_STARTJOIN))
		return;
	sc->sc_startccs = (int)ccs;
	sc->sc_startcmd = (int)cmd;
	if (!ray_net_changed(sc)) {
		sram_write_1(sc, ccs + RAY_NET_UPDATE, 0);
	} else {
		sc->sc_havenet = 0;
		ray_write_net_params(sc);
		sram_write_1(sc, ccs + RAY_NET_UPDATE, 1);
	}
	ray_trace("%s: net start/join nwid %.32s bssid %s inited %d\n", xname(sc), sc->sc_dnwid.name,
	    ether_sprintf(sc->sc_bssid), sc->sc_havenet);
	if (!ray_cmd_issue(sc, ccs, SCP_UPD_STARTJOIN))
		return;
	callout_reset(&sc->sc_start_join_timo_ch, RAY_START_JOIN_TIMO_S * hz, ray_net_start_join_timeout, sc);
}

void
ray_net_start_join_timeout(void *arg)
{
	auto *sc = static_cast<struct ray_softc *>(arg);
	SplGuard g(splnet());
	if (!if_running(sc) || !function_enabled(sc))
		return;
	bus_size_t ccs = (bus_size_t)sc->sc_startccs;
	u_int stat = sram_read_1(sc, ccs + RAY_CCS_STATUS);
	ray_cmd_func_t cont = ray_net_start_join_done(sc, (u_int)sc->sc_startcmd, ccs, stat);
	if (stat != RAY_CCS_STATUS_BUSY) {
		/* Completed without its interrupt: the block goes back like any other. */
		ray_free_ccs(sc, ccs);
		ray_check_scheduled(sc);
	}
	run_continuation(sc, cont);
}

ray_cmd_func_t
ray_net_start_join_done(struct ray_softc *sc, u_int cmd, bus_size_t ccs, u_int stat)
{
	callout_stop(&sc->sc_start_join_timo_ch);
	ray_cmd_done(sc, SCP_UPD_STARTJOIN);
	if (stat == RAY_CCS_STATUS_FAIL) {
		sc->sc_havenet = 0;
		return ray_net_start_join;
	}
	if (stat >= RAY_CCS_STATUS_COMPLETE) {
		ray_read_region(sc, ccs + RAY_NET_BSSID, sc->sc_bssid, ETHER_ADDR_LEN);
		uint8_t rate = sram_read_1(sc, ccs + RAY_NET_RATE);
		sc->sc_deftxrate = rate == 0x55 ? 3 : rate;
		if (sram_read_1(sc, ccs + RAY_NET_UPDATE)) {
			uint8_t np[RAY_NET_PARAMS_LEN];
			ray_read_region(sc, RAY_HOST_TO_ECF_BASE, np, sizeof(np));
			uint8_t len = 0;
			while (len < 32 && np[1 + len] != 0)
				len++;
			sc->sc_cnwid.len = len;
			memset(sc->sc_cnwid.name, 0, sizeof(sc->sc_cnwid.name));
			memcpy(sc->sc_cnwid.name, np + 1, len);
			sc->sc_omode = sc->sc_mode;
			if (np[0] != sc->sc_mode)
				return ray_net_start_join;
		}
		ray_cmd_schedule(sc, SCP_UPD_PROMISC | SCP_UPD_MCAST);
		if (cmd == RAY_CMD_JOIN_NET)
			return ray_start_assoc_cmd;
		sc->sc_havenet = 1;
		return ray_intr_start;
	}
	/* Still busy after the wait: hand the same start or join to the card again. */
	callout_reset(&sc->sc_start_join_timo_ch, RAY_START_JOIN_TIMO_S * hz, ray_net_start_join_timeout, sc);
	if (card_busy(sc))
		return nullptr;
	if (ray_net_changed(sc)) {
		ray_write_net_params(sc);
		sram_write_1(sc, ccs + RAY_NET_UPDATE, 1);
	} else {
		sram_write_1(sc, ccs + RAY_NET_UPDATE, 0);
	}
	sram_write_1(sc, ccs + RAY_CCS_CMD, (uint8_t)cmd);
	sram_write_1(sc, ccs + RAY_CCS_STATUS, RAY_CCS_STATUS_BUSY);
	hand_over(sc, (u_int)RAY_CCS_INDEX(ccs));
	ray_cmd_ran(sc, SCP_UPD_STARTJOIN);
	return nullptr;
}

void
ray_start_assoc_cmd(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_STARTASSOC);
	if (!if_running(sc) || ray_cmd_is_running(sc, SCP_STARTASSOC))
		return;
	(void)ray_simple_cmd(sc, RAY_CMD_START_ASSOC, SCP_STARTASSOC);
}

/* ---- Promiscuous, multicast and user parameters ---- */

void
ray_update_promisc_cmd(struct ray_softc *sc)
{
	struct ifnet *ifp = sc_ifp(sc);
	ray_cmd_cancel(sc, SCP_UPD_PROMISC);
	if (ifp->if_status_flags & IFFL_ALLMULTI)
		ifp->if_status_flags |= IFFL_PROMISC;
	else if (ifp->if_promisc_refs == 0)
		ifp->if_status_flags &= ~IFFL_PROMISC;
	if (!if_running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_PROMISC);
		return;
	}
	const int promisc = (ifp->if_status_flags & IFFL_PROMISC) ? 1 : 0;
	if (promisc == sc->sc_promisc)
		return;
	bus_size_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_UPDATE_PARAMS, SCP_UPD_PROMISC))
		return;
	sram_write_1(sc, ccs + RAY_PARAM_ID, RAY_PID_PROMISC);
	sram_write_1(sc, ccs + RAY_PARAM_NPARAM, 1);
	sram_write_1(sc, RAY_HOST_TO_ECF_BASE, (uint8_t)promisc);
	(void)ray_cmd_issue(sc, ccs, SCP_UPD_PROMISC);
}

void
ray_update_mcast_cmd(struct ray_softc *sc)
{
	struct ifnet *ifp = sc_ifp(sc);
	ray_cmd_cancel(sc, SCP_UPD_MCAST);
	int count = 0;
	bool range = false;
	for (struct ether_multi *enm = list_first(&sc->sc_ec.eth_multi_list); enm != nullptr;
	     enm = list_next(enm, &ether_multi::enm_link)) {
		if (memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0)
			range = true;
		count++;
	}
	if (count > RAY_MCAST_MAX || range) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		ray_update_promisc_cmd(sc);
		return;
	}
	if (ifp->if_status_flags & IFFL_ALLMULTI) {
		ifp->if_status_flags &= ~IFFL_ALLMULTI;
		ray_update_promisc_cmd(sc);
	}
	if (!if_running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_MCAST);
		return;
	}
	bus_size_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_UPDATE_MCAST, SCP_UPD_MCAST))
		return;
	sram_write_1(sc, ccs + RAY_MCAST_NADDR, (uint8_t)count);
	bus_size_t at = RAY_HOST_TO_ECF_BASE;
	for (struct ether_multi *enm = list_first(&sc->sc_ec.eth_multi_list); enm != nullptr;
	     enm = list_next(enm, &ether_multi::enm_link)) {
		ray_write_region(sc, at, enm->enm_low, ETHER_ADDR_LEN);
		at += ETHER_ADDR_LEN;
	}
	(void)ray_cmd_issue(sc, ccs, SCP_UPD_MCAST);
}

ray_cmd_func_t
ray_update_params_done(struct ray_softc *sc, bus_size_t ccs, u_int stat)
{
	if (stat == RAY_CCS_STATUS_FAIL)
		printf("%s: failed to update a promisc\n", xname(sc));
	if (ray_cmd_is_running(sc, SCP_UPD_PROMISC)) {
		ray_cmd_done(sc, SCP_UPD_PROMISC);
		sc->sc_promisc = sram_read_1(sc, RAY_HOST_TO_ECF_BASE);
		return nullptr;
	}
	/* A user update whose caller gave up waiting still ends here. */
	if (!ray_cmd_is_running(sc, SCP_UPD_UPDATEPARAMS) && sc->sc_updreq == nullptr)
		return nullptr;
	ray_cmd_done(sc, SCP_UPD_UPDATEPARAMS);
	if (sc->sc_updreq != nullptr) {
		struct ray_param_request *pr = sc->sc_updreq;
		pr->r_failcause = sram_read_1(sc, ccs + RAY_PARAM_FAILCAUSE);
		sc->sc_updreq = nullptr;
		wakeup(pr);
	}
	return ray_net_start_join;
}

void
ray_update_params_cmd(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_UPD_UPDATEPARAMS);
	if (sc->sc_updreq == nullptr || !if_running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_UPDATESUBCMD)) {
		ray_cmd_schedule(sc, SCP_UPD_UPDATEPARAMS);
		return;
	}
	bus_size_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_UPDATE_PARAMS, SCP_UPD_UPDATEPARAMS))
		return;
	sram_write_1(sc, ccs + RAY_PARAM_ID, sc->sc_updreq->r_paramid);
	sram_write_1(sc, ccs + RAY_PARAM_NPARAM, 1);
	ray_write_region(sc, RAY_HOST_TO_ECF_BASE, sc->sc_updreq->r_data, sc->sc_updreq->r_len);
	(void)ray_cmd_issue(sc, ccs, SCP_UPD_UPDATEPARAMS);
}

void
ray_report_params_cmd(struct ray_softc *sc)
{
	ray_cmd_cancel(sc, SCP_REPORTPARAMS);
	if (sc->sc_repreq == nullptr || !if_running(sc))
		return;
	if (ray_cmd_is_running(sc, SCP_REPORTPARAMS)) {
		ray_cmd_schedule(sc, SCP_REPORTPARAMS);
		return;
	}
	bus_size_t ccs;
	if (!ray_alloc_ccs(sc, &ccs, RAY_CMD_REPORT_PARAMS, SCP_REPORTPARAMS))
		return;
	sram_write_1(sc, ccs + RAY_PARAM_ID, sc->sc_repreq->r_paramid);
	sram_write_1(sc, ccs + RAY_PARAM_NPARAM, 1);
	(void)ray_cmd_issue(sc, ccs, SCP_REPORTPARAMS);
}

namespace {

/*
 * A command the card took and never completed: its bits are released so that later
 * requests run, and its block is kept until the card gives it back (a completion of an
 * abandoned block only frees it).
 */
void
ray_abandon_cmd(struct ray_softc *sc, int bit, u_int code)
{
	if (!ray_cmd_is_running(sc, bit))
		return;
	for (u_int i = RAY_CCS_CMD_FIRST; i <= RAY_CCS_CMD_LAST; i++) {
		bus_size_t ccs = RAY_CCS_ADDR(i);
		if ((sc->sc_ccsinuse[i] == 1 || sc->sc_ccsinuse[i] == 2) &&
		    sram_read_1(sc, ccs + RAY_CCS_CMD) == code) {
			sc->sc_ccsinuse[i] = RAY_CCS_ABANDONED;
			break;
		}
	}
	ray_cmd_done(sc, bit);
	ray_check_scheduled(sc);
}

/*
 * One user request at a time per kind: later callers wait ("cmd in use"). The card's
 * answer is awaited without interruption, but never longer than 30 seconds: a card that
 * never completes fails the request as a stopped card would.
 */
int
ray_user_params(struct ray_softc *sc, struct ray_param_request *pr, struct ray_param_request **slot,
    int bit)
{
	for (;;) {
		if (!if_running(sc)) {
			pr->r_failcause = RAY_FAILCAUSE_EDEVSTOP;
			return EIO;
		}
		if (!ray_cmd_is_running(sc, bit) && !ray_cmd_is_scheduled(sc, bit) && *slot == nullptr)
			break;
		int error = tsleep(slot, PSOCK | PCATCH, "cmd in use", 0);
		if (error)
			return error;
	}
	pr->r_failcause = RAY_FAILCAUSE_WAITING;
	*slot = pr;
	ray_cmd_schedule(sc, bit);
	ray_check_scheduled(sc);
	const int start = hardclock_ticks;
	while (pr->r_failcause == RAY_FAILCAUSE_WAITING) {
		int left = RAY_USER_WAIT_S * hz - (hardclock_ticks - start);
		if (left <= 0) {
			if (*slot == pr) {
				*slot = nullptr;
				ray_cmd_cancel(sc, bit);
				ray_abandon_cmd(sc, bit, bit == SCP_REPORTPARAMS ? RAY_CMD_REPORT_PARAMS : RAY_CMD_UPDATE_PARAMS);
			}
			pr->r_failcause = RAY_FAILCAUSE_EDEVSTOP;
			break;
		}
		(void)tsleep(pr, PZERO - 1, "waiting cmd", left);
	}
	wakeup(slot);
	return pr->r_failcause == RAY_FAILCAUSE_EDEVSTOP ? EIO : 0;
}

} // namespace

int
ray_user_update_params(struct ray_softc *sc, struct ray_param_request *pr)
{
	return ray_user_params(sc, pr, &sc->sc_updreq, SCP_UPD_UPDATEPARAMS);
}

int
ray_user_report_params(struct ray_softc *sc, struct ray_param_request *pr)
{
	return ray_user_params(sc, pr, &sc->sc_repreq, SCP_REPORTPARAMS);
}

/* ---- Requests and media ---- */

int
ray_ifioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *sc = static_cast<struct ray_softc *>(ifp->if_driver_softc);
	auto *ifr = static_cast<struct if_request *>(data);
	SplGuard g(splnet());
	int error = 0;
	switch (cmd) {
	case SIOCSIFADDR: {
		ray_trace("%s: ioctl: cmd SIOCSIFADDR\n", xname(sc));
		auto *ifa = static_cast<struct ifaddr *>(data);
		if (!if_running(sc) && (error = ray_card_enable(sc)) != 0)
			break;
		ifp->if_status_flags |= IFFL_UP;
		if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET)
			arp_ifinit(ifp, ifa);
		break;
	}
	case SIOCSIFFLAGS:
		ray_trace("%s: ioctl: cmd SIOCSIFFLAGS\n", xname(sc));
		if (ifp->if_status_flags & IFFL_UP) {
			if (if_running(sc))
				ray_update_promisc_cmd(sc);
			else
				error = ray_card_enable(sc);
		} else if (if_running(sc)) {
			ray_card_disable(sc);
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		ray_trace("%s: ioctl: cmd %s\n", xname(sc), cmd == SIOCADDMULTI ? "SIOCADDMULTI" : "SIOCDELMULTI");
		error = cmd == SIOCADDMULTI ? ether_addmulti(ifr, &sc->sc_ec) : ether_delmulti(ifr, &sc->sc_ec);
		if (error == ENETRESET) {
			error = 0;
			if (if_running(sc))
				ray_update_mcast_cmd(sc);
		}
		break;
	case SIOCSRAYPARAM:
	case SIOCGRAYPARAM: {
		ray_trace("%s: ioctl: cmd %s\n", xname(sc), cmd == SIOCSRAYPARAM ? "SIOCSRAYPARAM" : "SIOCGRAYPARAM");
		/* Changing the card's parameters is for the privileged; reading them is not. */
		if (cmd == SIOCSRAYPARAM && (error = ray_check_suser()) != 0)
			break;
		struct ray_param_request pr;
		void *uaddr = uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value);
		if ((error = copyin(uaddr, &pr, sizeof(pr))) != 0)
			break;
		error = cmd == SIOCSRAYPARAM ? ray_user_update_params(sc, &pr) : ray_user_report_params(sc, &pr);
		int error2 = copyout(&pr, uaddr, sizeof(pr));
		if (error2)
			error = error2;
		break;
	}
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		ray_trace("%s: ioctl: cmd %s\n", xname(sc), cmd == SIOCSIFMEDIA ? "SIOCSIFMEDIA" : "SIOCGIFMEDIA");
		error = ifmedia_ioctl(ifp, data, &sc->sc_media, cmd);
		break;
	case SIOCS80211NWID: {
		ray_trace("%s: ioctl: cmd SIOCS80211NWID\n", xname(sc));
		struct ray_nwid nwid;
		if ((error = copyin(uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value), &nwid, sizeof(nwid))) != 0)
			break;
		if (nwid.len > 32) {
			error = EINVAL;
			break;
		}
		memset(nwid.name + nwid.len, 0, sizeof(nwid.name) - nwid.len);
		if (memcmp(&nwid, &sc->sc_dnwid, sizeof(nwid)) != 0) {
			sc->sc_dnwid = nwid;
			if (if_running(sc))
				ray_net_start_join(sc);
		}
		break;
	}
	case SIOCG80211NWID:
		ray_trace("%s: ioctl: cmd SIOCG80211NWID\n", xname(sc));
		error = copyout(&sc->sc_cnwid, uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value), sizeof(sc->sc_cnwid));
		break;
	default:
		ray_trace("%s: ioctl: unknown\n", xname(sc));
		error = EINVAL;
		break;
	}
	return error;
}

int
ray_mediachange(struct ifnet *ifp)
{
	auto *sc = static_cast<struct ray_softc *>(ifp->if_driver_softc);
	struct ifmedia_entry *cur = sc->sc_media.im_current;
	int word = cur != nullptr ? cur->ime_word : RAY_MEDIA_ADHOC;
	sc->sc_mode = (word & RAY_MEDIA_OPT_ADHOC) ? RAY_MODE_ADHOC : RAY_MODE_INFRA;
	if (sc->sc_mode != sc->sc_omode)
		ray_net_start_join(sc);
	return 0;
}

void
ray_mediastatus(struct ifnet *ifp, struct if_media_request *imr)
{
	auto *sc = static_cast<struct ray_softc *>(ifp->if_driver_softc);
	imr->imr_status = 1;	/* valid */
	if (sc->sc_havenet)
		imr->imr_status |= 2;	/* active */
	imr->imr_active = sc->sc_mode == RAY_MODE_ADHOC ? RAY_MEDIA_ADHOC : RAY_MEDIA_INFRA;
}

/* ---- Dumps ---- */

void
hexdump(const uint8_t *d, int len, int br, int div, int fl)
{
	if (br <= 0)
		br = 16;
	int sp = div > 0 && br / div > 0 ? br / div : br;
	int offw = 0;
	if (!(fl & HEXDF_NOOFFSET)) {
		int n = len;
		do {
			offw++;
			n /= br;
		} while (n != 0);
	}
	auto chars = [&](int at, int n) {
		printf("   ");
		for (int j = 0; j < n; j++) {
			if (j != 0 && (j % sp) == 0)
				printf(" ");
			uint8_t c = d[at + j];
			printf("%c", c < 0x20 || c > 0x7f ? '.' : (char)c);
		}
	};
	for (int off = 0; off < len;) {
		if (!(fl & HEXDF_NOCOMPRESS) && off >= br && len - off >= br &&
		    memcmp(d + off, d + off - br, (size_t)br) == 0) {
			printf("*\n");
			while (len - off >= br && memcmp(d + off, d + off - br, (size_t)br) == 0)
				off += br;
			if (off == len) {
				printf("%0*x\n", offw, off);
				return;
			}
			continue;
		}
		int n = len - off < br ? len - off : br;
		if (offw)
			printf("%0*x: ", offw, off);
		for (int j = 0; j < n; j++) {
			if (j != 0 && (j % sp) == 0)
				printf(" ");
			printf("%02x ", d[off + j]);
		}
		if (!(fl & HEXDF_NOASCII)) {
			if (n < br) {
				/* The bytes and group gaps missing from a short line. */
				int missing = (br - n) * 3 + ((br - 1) / sp - (n - 1) / sp);
				printf("%*s", missing, "");
			}
			chars(off, n);
		}
		printf("\n");
		off += n;
	}
}

KERNEL_END
