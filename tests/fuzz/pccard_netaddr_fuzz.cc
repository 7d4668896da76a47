// What an Ethernet PC-Card tells its front end about its address, from the kernel's CIS
// parser on: VERS_1 strings (the SMC ASCII address), vendor tuple 0x88 (the 3c562 and
// 3c574), attribute bytes at a row's address (ne, mbe), the DL10019 ASIC registers and
// the configuration-register mask (the ne row walk). No read may leave what the card
// gave (the attribute window mapped, the tuple, the 16 ASIC registers, the string), every
// window and allocation must be given back, and an address the ne walk takes must carry
// its row's vendor prefix.
//
// Input: byte 0 picks the card's codes (or keeps the CIS's own), byte 1 the function's
// register mask, bytes 2-17 the ASIC registers, the rest attribute memory (CIS bytes at
// the even addresses).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cis_chip.h"

#include "dev/pcmcia/if_mbe_pcmciavar.h"
#include "dev/pcmcia/if_ne_pcmciavar.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/malloc.h"
#include "kern/systm.h"

namespace vx {
struct malloc_type M_DEVBUF[1];
struct malloc_type M_TEMP[1];
int cold = 1;
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
[[noreturn]] void
__assert(const char *kind, const char *file, int line, const char *e)
{
	fprintf(stderr, "assertion %s%s:%d %s\n", kind, file, line, e);
	abort();
}
int printf(const char *, ...) { return 0; }
void delay(unsigned int) {}
void *memset(void *p, int c, size_t n) { return ::memset(p, c, n); }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
int strcmp(const char *a, const char *b) { return ::strcmp(a, b); }
void *
malloc(unsigned long size, struct malloc_type *, int flags)
{
	void *p = ::malloc(size);
	if (p != nullptr && (flags & M_ZEROED))
		::memset(p, 0, size);
	return p;
}
void free(void *p, struct malloc_type *) { ::free(p); }

int sm_pcmcia_ascii_enaddr(const char *, uint8_t *);
int ep_pcmcia_get_enaddr(struct pcmcia_tuple *, void *);

/* The bus services and the chip cores the front ends reach only past what is fuzzed. */
[[noreturn]] static void
unreached(const char *what)
{
	fprintf(stderr, "reached %s\n", what);
	abort();
}
#define UNREACHED(ret, name, ...) \
	ret name(__VA_ARGS__) { unreached(#name); }
UNREACHED(int, pcmcia_function_configure, struct pcmcia_function *, int (*)(struct pcmcia_config_table_entry *))
UNREACHED(void, pcmcia_function_unconfigure, struct pcmcia_function *)
UNREACHED(int, pcmcia_function_enable, struct pcmcia_function *)
UNREACHED(void, pcmcia_function_disable, struct pcmcia_function *)
UNREACHED(void, pcmcia_function_init, struct pcmcia_function *, struct pcmcia_config_table_entry *)
UNREACHED(void *, pcmcia_intr_establish, struct pcmcia_function *, int, int (*)(void *), void *)
UNREACHED(void, pcmcia_intr_disestablish, struct pcmcia_function *, void *)
UNREACHED(int, pcmcia_function_enable_intr, struct pcmcia_function *, int, int (*)(void *), void *,
    void **)
UNREACHED(void, pcmcia_function_disable_intr, struct pcmcia_function *, void **)
UNREACHED(int, pcmcia_io_map, struct pcmcia_function *, int, struct pcmcia_io_handle *, int *)
UNREACHED(void, pcmcia_io_unmap, struct pcmcia_function *, int)
UNREACHED(int, pcmcia_ccr_read, struct pcmcia_function *, int)
UNREACHED(void, pcmcia_ccr_write, struct pcmcia_function *, int, int)
UNREACHED(const struct pcmcia_product *, pcmcia_product_lookup, struct pcmcia_attach_info *, const void *, size_t, size_t, pcmcia_product_match_fn)
UNREACHED(int, ne2000_attach, struct ne2000_softc *, const uint8_t *)
UNREACHED(int, ne2000_detach, struct ne2000_softc *, int)
UNREACHED(int, dp8390_intr, void *)
UNREACHED(int, dp8390_activate, struct device *, int)
UNREACHED(int, smc91cxx_intr, void *)
UNREACHED(void, smc91cxx_attach, struct smc91cxx_softc *, const uint8_t *)
UNREACHED(int, smc91cxx_detach, struct smc91cxx_softc *, int)
UNREACHED(int, smc91cxx_activate, struct device *, int)
UNREACHED(void, mb86960_attach, struct mb86960_softc *, const uint8_t *)
UNREACHED(void, mb86960_config, struct mb86960_softc *, const int *, int, int)
UNREACHED(int, mb86960_intr, void *)
UNREACHED(int, mb86960_detach, struct mb86960_softc *)
UNREACHED(int, mb86960_activate, struct device *, int)
UNREACHED(int, epconfig, struct ep_softc *, uint16_t, const uint8_t *)
UNREACHED(int, epintr, void *)
UNREACHED(int, ep_detach, struct ep_softc *, int)
UNREACHED(int, ep_activate, struct device *, int)
UNREACHED(void, rtl80x9_media_init, struct dp8390_softc *)
UNREACHED(int, rtl80x9_mediachange, struct dp8390_softc *)
UNREACHED(void, rtl80x9_mediastatus, struct dp8390_softc *, struct if_media_request *)
UNREACHED(void, rtl80x9_init_card, struct dp8390_softc *)
UNREACHED(void, dl10019_media_init, struct dp8390_softc *)
UNREACHED(void, dl10019_media_fini, struct dp8390_softc *)
UNREACHED(int, dl10019_mediachange, struct dp8390_softc *)
UNREACHED(void, dl10019_mediastatus, struct dp8390_softc *, struct if_media_request *)
UNREACHED(void, dl10019_init_card, struct dp8390_softc *)
UNREACHED(void, dl10019_stop_card, struct dp8390_softc *)
UNREACHED(void, ax88190_media_init, struct dp8390_softc *)
UNREACHED(void, ax88190_media_fini, struct dp8390_softc *)
UNREACHED(int, ax88190_mediachange, struct dp8390_softc *)
UNREACHED(void, ax88190_mediastatus, struct dp8390_softc *, struct if_media_request *)
UNREACHED(void, ax88190_init_card, struct dp8390_softc *)
UNREACHED(void, ax88190_stop_card, struct dp8390_softc *)
} // namespace vx

using namespace vx;

namespace {

/* The 16 ASIC registers; any other offset is a read the card never offered. */
uint8_t g_asic[16];
bool g_asic_outside;
uint8_t
asic_r1(void *, bus_space_handle_t, bus_size_t o)
{
	if (o >= 16) {
		g_asic_outside = true;
		return 0xff;
	}
	return g_asic[o];
}

/* Card codes of the front ends' code rows (and none: the CIS's own). */
const int32_t kCodes[][2] = {
	{0x0149, 0xc1ab}, {0x0149, 0x0230}, {0x00a4, 0x0002}, {0x0149, 0x021b}, {0x0104, 0x0145},
	{0x8a01, 0x0100}, {0x0108, 0x8022}, {0xc00b, 0x3300}, {0xc00f, 0x0002}, {0x0194, 0x002d},
	{0x8a01, 0xc1ab}, {0x026f, 0x0309}, {0x021b, 0x0202}, {0x0101, 0x0562}, {0x0101, 0x0574},
};

bool
hex(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* The SMC address routine against its own reading of the string. */
void
check_ascii(const char *s)
{
	uint8_t got[6];
	int ok = sm_pcmcia_ascii_enaddr(s, got);
	if (s == nullptr) {
		if (ok)
			abort();
		return;
	}
	size_t n = ::strnlen(s, 256);
	bool want = n >= 12;
	for (size_t i = 0; want && i < 12; i++)
		want = hex(s[i]);
	if (ok != (want ? 1 : 0))
		abort();
	if (ok)
		for (int i = 0; i < 6; i++) {
			char pair[3] = {s[2 * i], s[2 * i + 1], 0};
			if (got[i] != (uint8_t)::strtoul(pair, nullptr, 16))
				abort();
		}
}

struct TupleScan {
	int found = 0;
	unsigned length = 0;
};

int
scan_88(struct pcmcia_tuple *t, void *arg)
{
	auto *scan = static_cast<TupleScan *>(arg);
	uint8_t ea[6];
	if (ep_pcmcia_get_enaddr(t, ea)) {
		/* Only a long enough tuple 0x88 gives an address, each pair swapped. */
		if (t->code != 0x88 || t->length < 6)
			abort();
		for (int i = 0; i < 6; i++)
			if (ea[i] != pcmcia_tuple_read_1(t, i ^ 1))
				abort();
		scan->found = 1;
		scan->length = t->length;
		return 1;
	}
	return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 18)
		return 0;
	cischip::Chip chip;
	struct pcmcia_softc sc;
	cischip::setup(chip, sc);
	chip.attr = cischip::attr_of(std::vector<uint8_t>(data + 18, data + size), 0x2000);
	pcmcia_read_cis(&sc);
	if (chip.outside || chip.mapped != 0 || chip.allocated != 0)
		abort();
	struct pcmcia_card *card = &sc.card;
	const size_t pick = data[0] % (sizeof(kCodes) / sizeof(kCodes[0]) + 1);
	if (pick < sizeof(kCodes) / sizeof(kCodes[0])) {
		card->manufacturer = kCodes[pick][0];
		card->product = kCodes[pick][1];
	}

	for (int i = 0; i < 4; i++)
		check_ascii(card->cis1_info[i]);

	TupleScan scan;
	(void)pcmcia_scan_cis(&sc.dev, scan_88, &scan);
	if (chip.outside || chip.mapped != 0 || chip.allocated != 0)
		abort();

	/* The ne row walk over this card, its ASIC and its register mask. */
	struct pcmcia_function fallback;
	::memset(&fallback, 0, sizeof(fallback));
	struct pcmcia_function *pf = simpleq_first(&card->pf_head);
	if (pf == nullptr)
		pf = &fallback;
	pf->sc = &sc;
	pf->ccr_mask = data[1];
	::memcpy(g_asic, data + 2, 16);
	g_asic_outside = false;
	bus_space_tag asic{};
	asic.bs_r_1 = asic_r1;
	static struct ne_pcmcia_softc psc;
	::memset(&psc, 0, sizeof(psc));
	::strcpy(psc.sc_ne2000.sc_dp8390.sc_dev.dv_xname, "ne0");
	psc.sc_pf = pf;
	psc.sc_ne2000.sc_asict = &asic;
	uint8_t myea[6];
	struct ne_pcmcia_walk walk;
	ne_pcmcia_find_row(&psc, card, myea, &walk);
	if (chip.outside || chip.mapped != 0 || chip.allocated != 0 || g_asic_outside)
		abort();
	if (walk.row != nullptr) {
		if (ne_pcmcia_lookup(card, pf->number, walk.row) == nullptr)
			abort();
		const uint8_t *v = walk.row->enet_vendor;
		if (walk.enaddr != nullptr && v[0] != 0xff && ::memcmp(walk.enaddr, v, 3) != 0)
			abort();
		if (walk.row->flags & NE2000DVF_DL10019) {
			uint8_t sum = 0;
			for (int i = 4; i < 12; i++)
				sum = (uint8_t)(sum + g_asic[i]);
			if (sum != 0xff || walk.enaddr == nullptr || ::memcmp(walk.enaddr, g_asic + 4, 6) != 0)
				abort();
		}
		if ((walk.row->flags & NE2000DVF_AX88190) && !(pf->ccr_mask & 0x20))
			abort();
	} else if (walk.enaddr != nullptr) {
		abort();
	}

	/* The mbe attribute read at the Fujitsu rows' addresses. */
	static struct mbe_pcmcia_softc msc;
	::memset(&msc, 0, sizeof(msc));
	::strcpy(msc.sc_mb86960.sc_dev.dv_xname, "mbe0");
	msc.sc_pf = pf;
	for (int maddr : {0xf2c, 0x1cc, 0x1fc}) {
		struct mbe_pcmcia_get_enaddr_args a;
		a.maddr = maddr;
		if (mbe_pcmcia_get_enaddr_from_mem(&msc, &a) != 0)
			abort();
		for (int i = 0; i < 6; i++)
			if (a.enaddr[i] != chip.attr[(size_t)maddr + 2 * (size_t)i])
				abort();
	}
	if (chip.outside || chip.mapped != 0 || chip.allocated != 0)
		abort();

	pcmcia_free_pf(&card->pf_head);
	return 0;
}
