// The ray driver over the Raylink card model, its card reached directly (no socket):
// one object serves both targets, the program's name choosing what the input drives.
//   ray_recv_fuzz: card-initiated CCSs (codes, fragment chains with their indexes,
//     buffer addresses, lengths, totals and links) and ring bytes written into the card's
//     memory, then interrupts naming them. Every access must stay inside the 48 KB
//     window, every CCS of a named chain must be given back, no frame outside what a
//     24-2048-byte 802.11 frame can become is handed up, and every mbuf comes back.
//   ray_ioctl_fuzz: user parameter requests, network names, flags, media and multicast
//     requests with card faults between them; a request never returns while still
//     waiting, the command bits keep their rule, and every mbuf comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>

#include "net_fuzz_world.h"
#include "sim/dev/raylink.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/pcmciachip.h"
#include "dev/pcmcia/if_rayvar.h"

using namespace vx;

namespace {

enum class Mode { recv, ioctl } g_mode;
sim::Clock g_clock;
std::unique_ptr<sim::RayCard> g_card;
struct ray_softc *g_sc;
struct pcmcia_function g_pf;
struct pcmcia_config_table_entry g_cfe;
struct bus_space_tag g_memt;
uint8_t *g_user;

uint8_t
r1(void *, bus_space_handle_t h, bus_size_t o)
{
	if (h + o >= RAY_MEMSIZE)
		std::abort();
	return (uint8_t)g_card->common_read((uint32_t)(h + o), 1);
}
void
w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v)
{
	if (h + o >= RAY_MEMSIZE)
		std::abort();
	g_card->common_write((uint32_t)(h + o), 1, v);
}
int
subregion(void *, bus_space_handle_t h, bus_size_t o, bus_size_t, bus_space_handle_t *nh)
{
	*nh = h + o;
	return 0;
}

/* Time passes for the card; its interrupts run the driver's handler. */
void
run(int rounds)
{
	for (int i = 0; i < rounds; i++) {
		uint64_t e = g_card->next_event();
		g_clock.set(e == UINT64_MAX ? g_clock.cycles() + 10000 : std::max(e, g_clock.cycles()));
		g_card->tick(g_clock.cycles());
		for (int k = 0; k < 8 && g_card->ireq(); k++)
			(void)ray_intr(g_sc);
	}
}

void
input(struct ifnet *, struct mbuf *m)
{
	int n = 0;
	for (struct mbuf *x = m; x != nullptr; x = x->m_next)
		n += x->m_len;
	/* A 24-2048-byte frame loses 18 (SNAP) or 24 bytes of header. */
	if (n != m->m_pkthdr.len || n < 32 - 18 || n > RAY_RX_MAX - 18)
		std::abort();
	m_freem(m);
}

void
check_bits()
{
	const int sub = g_sc->sc_running & 0xff00;
	if (__builtin_popcount(sub) > 1 || (sub && !(g_sc->sc_running & 0x0001)))
		std::abort();
}

void
make_driver()
{
	g_card = std::make_unique<sim::RayCard>(g_clock);
	g_memt.bs_r_1 = r1;
	g_memt.bs_w_1 = w1;
	g_memt.bs_subregion = subregion;
	g_sc = static_cast<struct ray_softc *>(std::calloc(1, sizeof(struct ray_softc)));
	std::strcpy(g_sc->sc_dev.dv_xname, "ray0");
	list_init(&g_sc->sc_ec.eth_multi_list);
	g_pf = {};
	g_pf.ccr_mask = 0x61;
	g_cfe = {};
	g_cfe.iftype = PCMCIA_IFTYPE_IO;
	g_cfe.num_memspace = 1;
	g_cfe.memspace[0].length = RAY_MEMSIZE;
	g_cfe.memspace[0].handle.memt = &g_memt;
	simpleq_init(&g_pf.cfe_head);
	struct pcmcia_attach_info pa = {};
	pa.manufacturer = 0x01a6;
	pa.pf = &g_pf;
	ray_ca_attach(nullptr, &g_sc->sc_dev, &pa);
	if (!g_sc->sc_attached)
		std::abort();
	g_sc->sc_ec.ec_if.if_op_input = input;
	g_sc->sc_ec.ec_if.if_status_flags |= IFFL_UP;
	struct if_request ifr = {};
	if (ray_ifioctl(&g_sc->sc_ec.ec_if, SIOCSIFFLAGS, &ifr) != 0)
		std::abort();
	run(20);
	if (!g_sc->sc_havenet)
		std::abort();
}

/* Brings the card back to a running, idle state between inputs. */
void
settle()
{
	g_card->clear_faults();
	g_card->busy_forever(false);
	g_card->busy_for_polls(0);
	struct ifnet *ifp = &g_sc->sc_ec.ec_if;
	if (!(ifp->if_status_flags & IFFL_RUNNING)) {
		ifp->if_status_flags |= IFFL_UP;
		struct if_request ifr = {};
		(void)ray_ifioctl(ifp, SIOCSIFFLAGS, &ifr);
	}
	run(20);
}

struct Reader {
	const uint8_t *p;
	size_t n;
	uint8_t u8() { return n ? (n--, *p++) : 0; }
	uint16_t u16() { return (uint16_t)(u8() << 8 | u8()); }
};

void
fuzz_recv(Reader &in)
{
	struct ifnet *ifp = &g_sc->sc_ec.ec_if;
	const uint8_t flags = in.u8();
	ifp->if_status_flags = (uint16_t)((ifp->if_status_flags & ~IFFL_LINK0) | ((flags & 1) ? IFFL_LINK0 : 0));
	g_sc->sc_mode = (flags & 2) ? RAY_MODE_INFRA : RAY_MODE_ADHOC;
	while (in.n > 0) {
		/* A record: CCS index, code, buffer, length, link, total, then ring bytes. */
		uint8_t idx = (uint8_t)(64 + (in.u8() & 63));
		uint32_t c = 0x400u + 16u * idx;
		uint8_t op = in.u8();
		if (op & 0x80) {
			/* Interrupt naming this CCS (or any index when bit 6 is set). */
			uint8_t named = (op & 0x40) ? in.u8() : idx;
			g_card->poke(c + 1, (op & 0x20) ? (uint8_t)(0x80 + (op & 3)) : in.u8());
			g_card->poke(c, 1);
			std::vector<bool> chain(128, false);
			for (int i = named, steps = 0; i >= 64 && i < 128 && !chain[i] && steps < 64; steps++) {
				chain[i] = true;
				uint8_t nx = g_card->mem(0x400 + 16 * i + 8);
				i = nx;
			}
			g_card->raise(named);
			run(2);
			check_bits();
			/* Only a received frame walks a chain; any other code gives its CCS back. */
			if (named >= 64 && named < 128) {
				if (g_card->mem(0x400u + 16u * named + 1) != 0x80) {
					if (g_card->mem(0x400u + 16u * named) != 0)
						std::abort();
				} else {
					for (int i = 64; i < 128; i++)
						if (chain[i] && g_card->mem(0x400u + 16u * i) != 0)
							std::abort();
				}
			}
			continue;
		}
		g_card->poke(c + 1, 0x80);
		uint16_t bufp = in.u16(), len = in.u16();
		g_card->poke(c + 3, (uint8_t)(bufp >> 8));
		g_card->poke(c + 4, (uint8_t)bufp);
		g_card->poke(c + 5, (uint8_t)(len >> 8));
		g_card->poke(c + 6, (uint8_t)len);
		g_card->poke(c + 8, in.u8());
		uint16_t total = in.u16();
		g_card->poke(c + 9, (uint8_t)(total >> 8));
		g_card->poke(c + 10, (uint8_t)total);
		unsigned nbytes = in.u8();
		uint32_t a = 0x8000u + (bufp & 0x3fff);
		for (unsigned k = 0; k < nbytes; k++) {
			g_card->poke(a, in.u8());
			a = a + 1 >= 0xc000 ? 0x8000 : a + 1;
		}
	}
}

void
fuzz_ioctl(Reader &in)
{
	struct ifnet *ifp = &g_sc->sc_ec.ec_if;
	netfuzz::set_user_area(g_user, 4096);
	while (in.n > 0) {
		uint8_t op = in.u8();
		netfuzz::set_superuser((op & 0x80) == 0);
		struct if_request ifr = {};
		int error = 0;
		switch (op & 0x0f) {
		case 0:
		case 1: {
			auto *pr = reinterpret_cast<struct ray_param_request *>(g_user);
			for (size_t k = 0; k < sizeof(*pr); k++)
				g_user[k] = in.u8();
			ifr.ifr_u.ifru_value = (int32_t)(uint32_t)(uintptr_t)g_user;
			error = ray_ifioctl(ifp, (op & 1) ? SIOCGRAYPARAM : SIOCSRAYPARAM, &ifr);
			if (error == 0 && pr->r_failcause == RAY_FAILCAUSE_WAITING)
				std::abort();
			break;
		}
		case 2:
		case 3:
			for (size_t k = 0; k < 33; k++)
				g_user[k] = in.u8();
			ifr.ifr_u.ifru_value = (int32_t)(uint32_t)(uintptr_t)g_user;
			error = ray_ifioctl(ifp, (op & 1) ? SIOCG80211NWID : SIOCS80211NWID, &ifr);
			break;
		case 4:
			ifp->if_status_flags ^= IFFL_UP;
			(void)ray_ifioctl(ifp, SIOCSIFFLAGS, &ifr);
			break;
		case 5:
			ifr.ifr_u.ifru_value = (in.u8() & 1) ? RAY_MEDIA_INFRA : RAY_MEDIA_ADHOC;
			(void)ray_ifioctl(ifp, SIOCSIFMEDIA, &ifr);
			break;
		case 6:
		case 7: {
			const uint8_t g[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, (uint8_t)(in.u8() & 31)};
			ifr.ifr_u.ifru_addr.sa_len = 16;
			ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
			std::memcpy(ifr.ifr_u.ifru_addr.sa_data, g, 6);
			(void)ray_ifioctl(ifp, (op & 1) ? SIOCDELMULTI : SIOCADDMULTI, &ifr);
			break;
		}
		case 8:
			g_card->fail_next((uint8_t)(1 + in.u8() % 9), 1, in.u8());
			break;
		case 9:
			g_card->hold_next((uint8_t)(2 + (in.u8() & 1)), 1);
			break;
		case 10:
			g_card->busy_for_polls(in.u8());
			break;
		case 11:
			g_card->no_interrupt_next((uint8_t)(1 + in.u8() % 9), 1);
			break;
		default:
			run(1 + (in.u8() & 15));
			break;
		}
		(void)error;
		check_bits();
	}
}

} // namespace

/* What the driver needs of the PC-Card bus, over the card directly. */
namespace vx {
int pcmcia_ccr_read(struct pcmcia_function *, int reg) { return g_card->attr_read(0x200 + 2 * (uint32_t)reg); }
void
pcmcia_ccr_write(struct pcmcia_function *pf, int reg, int v)
{
	if (pf->ccr_mask & (1UL << reg))
		g_card->attr_write(0x200 + 2 * (uint32_t)reg, (uint8_t)v);
}
int
pcmcia_function_enable(struct pcmcia_function *pf)
{
	if (!(pf->pf_flags & PFF_ENABLED)) {
		pf->pf_flags |= PFF_ENABLED;
		g_card->attr_write(0x200, 0x41);
	}
	return 0;
}
void
pcmcia_function_disable(struct pcmcia_function *pf)
{
	if (pf->pf_flags & PFF_ENABLED) {
		pf->pf_flags &= ~PFF_ENABLED;
		g_card->reset();
	}
}
int
pcmcia_function_configure(struct pcmcia_function *pf, int (*validate)(struct pcmcia_config_table_entry *))
{
	if ((*validate)(&g_cfe) != 0)
		std::abort();
	pf->cfe = &g_cfe;
	return 0;
}
void pcmcia_function_unconfigure(struct pcmcia_function *pf) { pf->cfe = nullptr; }
void *pcmcia_intr_establish(struct pcmcia_function *, int, int (*)(void *), void *arg) { return arg; }
void pcmcia_intr_disestablish(struct pcmcia_function *, void *) {}
void *shutdownhook_establish(void (*)(void *), void *arg) { return arg; }
void shutdownhook_disestablish(void *) {}
void *powerhook_establish(void (*)(int, void *), void *arg) { return arg; }
void powerhook_disestablish(void *) {}
/* A process with credentials, so that suser decides (the world's switch). */
struct proc *
curproc_get(void)
{
	static struct pcred pc;
	static struct proc p;
	p.p_cred = &pc;
	return &p;
}
void aprint_normal(const char *, ...) {}
void aprint_error(const char *, ...) {}
int vprintf(const char *, va_list) { return 0; }
int hardclock_ticks;
void wakeup(const volatile void *) {}
/* A request's wait: the card runs until the answer comes, or the wait's time is over. */
int
ltsleep(const volatile void *chan, int, const char *wmesg, int timo, volatile struct simplelock *)
{
	if (std::strcmp(wmesg, "waiting cmd") != 0)
		return EINTR;
	auto *pr = static_cast<const volatile struct ray_param_request *>(chan);
	for (int i = 0; i < 20 && pr->r_failcause == RAY_FAILCAUSE_WAITING; i++)
		run(1);
	if (pr->r_failcause != RAY_FAILCAUSE_WAITING)
		return 0;
	hardclock_ticks += timo;
	return EWOULDBLOCK;
}
} // namespace vx

extern "C" int
LLVMFuzzerInitialize(int *, char ***argv)
{
	const char *name = std::strrchr((*argv)[0], '/');
	name = name != nullptr ? name + 1 : (*argv)[0];
	g_mode = std::strcmp(name, "ray_ioctl_fuzz") == 0 ? Mode::ioctl : Mode::recv;
	void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	if (p == MAP_FAILED)
		std::abort();
	g_user = static_cast<uint8_t *>(p);
	make_driver();
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const long before = netfuzz::buffers_out();
	Reader in{data, size};
	if (g_mode == Mode::recv)
		fuzz_recv(in);
	else
		fuzz_ioctl(in);
	settle();
	/* Whatever waits in the send queue is the interface's, not a leak. */
	if (netfuzz::buffers_out() != before)
		std::abort();
	return 0;
}
