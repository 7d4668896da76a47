/*
 * The Hermes/PRISM driver's PC-Card front end: the product table, the I/O configuration,
 * the enable and disable hooks, and for Spectrum24 CF cards, which hold no firmware, the
 * download of the primary and secondary images through the chip's auxiliary port at
 * every enable.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/hooks.h"
#include "kern/param.h"
#include "machine/intr.h"
#include "crypto/sha2/sha2.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/if_wi_pcmciavar.h"

KERNEL_BEGIN

struct cfattach wi_pcmcia_ca = {"wi_pcmcia", {nullptr, nullptr},
    sizeof(struct wi_pcmcia_softc), wi_pcmcia_match, wi_pcmcia_attach, wi_pcmcia_detach,
    wi_activate, nullptr, nullptr};

#define S(a, b) {a, b, nullptr, nullptr}
#define NOS {nullptr, nullptr, nullptr, nullptr}
const struct pcmcia_product wi_pcmcia_products[] = {
	/*  0 */ {-1, -1, S("SMC", "SMC2632W")},
	/*  1 */ {-1, -1, S("NANOSPEED", "HFA384x/IEEE")},
	/*  2 */ {-1, -1, S("NEC", "Wireless Card CMZ-RT-WP")},
	/*  3 */ {-1, -1, S("NTT-ME", "11Mbps Wireless LAN PC Card")},
	/*  4 */ {0x0156, 0x0002, NOS},
	/*  5 */ {0x0156, 0x0003, NOS},
	/*  6 */ {0x0101, 0x0001, NOS},
	/*  7 */ {0xc00f, -1, S("corega K.K.", "Wireless LAN PCC-11")},
	/*  8 */ {0xc00f, -1, S("corega K.K.", "Wireless LAN PCCA-11")},
	/*  9 */ {0xc00f, -1, S("corega_K.K.", "Wireless_LAN_PCCB-11")},
	/* 10 */ {0xc00f, -1, S("corega", "WL PCCL-11")},
	/* 11 */ {0xc00f, -1, S("corega", "WLCFL-11")},
	/* 12 */ {0x0089, 0x0001, NOS},
	/* 13 */ {-1, -1, S("INTERSIL", "HFA384x/IEEE")},
	/* 14 */ {-1, -1, S("Intersil", "PRISM 2_5 PCMCIA ADAPTER")},
	/* 15 */ {0x0250, 0x0002, NOS},
	/* 16 */ {0xd601, 0x0002, NOS},
	/* 17 */ {0xd601, 0x0005, NOS},
	/* 18 */ {0xd601, 0x0004, NOS},
	/* 19 */ {0xd601, 0x0010, NOS},
	/* 20 */ {0x0138, 0x0002, NOS},
	/* 21 */ {0xc001, 0x0008, NOS},
	/* 22 */ {0x0105, 0x0000, NOS},
	/* 23 */ {0x028a, 0x0002, NOS},
	/* 24 */ {0x028a, 0x0673, NOS},
	/* 25 */ {0x026f, 0x0305, NOS},
	/* 26 */ {0x026f, 0x030b, NOS},
	/* 27 */ {0xc250, 0x0002, NOS},
	/* 28 */ {0x000b, 0x7100, NOS},
	/* 29 */ {0x000b, 0x7110, NOS},
	/* 30 */ {0x000b, 0x7300, NOS},
	/* 31 */ {0x014d, 0x0801, NOS},
	/* 32 */ {0x016b, 0x0001, NOS},
	/* 33 */ {0x026c, 0x0001, NOS},
	/* 34 */ {0x0274, 0x1612, S("NANOSPEED", "HFA384x/IEEE")},
	/* 35 */ {0x0274, 0x1613, NOS},
	/* 36 */ {0x0274, 0x3301, NOS},
	/* 37 */ {-1, -1, S("PLANEX", "GW-NS11H Wireless LAN PC Card")},
	/* 38 */ {0x01eb, 0x080a, NOS},
	/* 39 */ {0x1668, 0x0101, NOS},
	/* 40 */ {0x0143, -1, S("D-Link Corporation", "D-Link DWL-650H 11Mbps WLAN Adapter")},
	/* 41 */ {0x0004, 0x2003, NOS},
	/* 42 */ {0x0268, 0x0001, NOS},
	/* 43 */ {0x02aa, 0x0002, NOS},
};
#undef S
#undef NOS
const size_t wi_pcmcia_nproducts = sizeof(wi_pcmcia_products) / sizeof(wi_pcmcia_products[0]);
static_assert(sizeof(wi_pcmcia_products) / sizeof(wi_pcmcia_products[0]) == 44, "44 rows");

namespace {

/* The chip maker's words that open the auxiliary port (a hardware constant). */
constexpr uint16_t WI_AUX_KEY[3] = {0xFE01, 0xDC23, 0xBA45};
constexpr uint16_t WI_AUX_ENABLED = 0xC000, WI_AUX_REQUEST = 0x8000;
constexpr uint16_t WI_COR_SOFT_RESET = 0x80, WI_COR_IOMODE = 0x41;
constexpr int WI_HCR_HOLD = 0xce, WI_HCR_RUN = 0x07;
constexpr int WI_PDA_PAGE = 0x62;
constexpr int WI_AUX_TRIES = 10;
constexpr int WI_PDA_CMD_TRIES = 100000;
constexpr int WI_ENABLE_SETTLE_US = 1000;

inline struct wi_pcmcia_softc *
psc_of(struct wi_softc *sc)
{
	return reinterpret_cast<struct wi_pcmcia_softc *>(sc);
}
inline uint16_t
rd(struct wi_softc *sc, bus_size_t off)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, sc->sc_pci ? off * 2 : off);
}
inline void
wr(struct wi_softc *sc, bus_size_t off, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, sc->sc_pci ? off * 2 : off, v);
}
inline uint32_t
le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

/* A decimal number at *pos; false when there is none. */
bool
decimal(const uint8_t *buf, int len, int *pos, uint32_t *out)
{
	uint32_t v = 0;
	int digits = 0;
	while (*pos < len && buf[*pos] >= '0' && buf[*pos] <= '9' && digits < 9) {
		v = v * 10 + (uint32_t)(buf[*pos] - '0');
		(*pos)++;
		digits++;
	}
	*out = v;
	return digits > 0;
}

/*
 * The image's layout: where the block records start, how many, and where the plug
 * records start and how many. Everything is checked to lie inside the image.
 */
struct fw_layout {
	int blocks_at;
	uint32_t nblocks;
	int plugs_at;
	uint32_t nplugs;
};

int
fw_parse(const uint8_t *buf, int len, struct fw_layout *l)
{
	int pos = 0;
	for (int field = 0; field < 3; field++) {
		while (pos < len && buf[pos] != ' ')
			pos++;
		if (pos >= len)
			return EIO;
		pos++;	/* the space */
	}
	uint32_t nblocks, pluglen;
	if (!decimal(buf, len, &pos, &nblocks))
		return EIO;
	if (pos >= len)
		return EIO;
	pos++;	/* the separator */
	if (!decimal(buf, len, &pos, &pluglen))
		return EIO;
	while (pos < len && buf[pos] != 0x1a)
		pos++;
	if (pos >= len)
		return EIO;	/* no end of header: nothing would be written */
	pos++;
	l->blocks_at = pos;
	l->nblocks = nblocks;
	for (uint32_t i = 0; i < nblocks; i++) {
		if (len - pos < 6)
			return EIO;
		const int blen = le16(buf + pos + 4);
		if (len - pos - 6 < blen)
			return EIO;
		pos += 6 + blen;
	}
	if (pluglen % 12 != 0 || (uint32_t)(len - pos) < pluglen)
		return EIO;
	l->plugs_at = pos;
	l->nplugs = pluglen / 12;
	return 0;
}

void
aux_seek(struct wi_softc *sc, uint32_t addr)
{
	wr(sc, WI_AUX_PAGE, (uint16_t)(addr >> 7));
	wr(sc, WI_AUX_OFFSET, (uint16_t)(addr & 0x7f));
}

bool
digest_matches(const uint8_t *buf, int len, const uint8_t *want)
{
	SHA256_CTX ctx;
	uint8_t got[SHA256_DIGEST_LENGTH];
	SHA256_Init(&ctx);
	SHA256_Update(&ctx, buf, (size_t)len);
	SHA256_Final(got, &ctx);
	return memcmp(got, want, sizeof(got)) == 0;
}

} // namespace

int
wi_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	return pcmcia_product_lookup(pa, wi_pcmcia_products, wi_pcmcia_nproducts,
	    sizeof(wi_pcmcia_products[0]), nullptr) != nullptr;
}

int
wi_pcmcia_validate_config(struct pcmcia_config_table_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace != 1 ||
	    cfe->iospace[0].length < 64)
		return EINVAL;
	cfe->num_memspace = 0;
	return 0;
}

void
wi_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct wi_pcmcia_softc *>(self);
	struct wi_softc *sc = &psc->sc_wi;
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;

	psc->sc_pf = pf;
	int error = pcmcia_function_configure(pf, wi_pcmcia_validate_config);
	if (error) {
		printf("%s: configure failed, error=%d\n", self->dv_xname, error);
		return;
	}
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	sc->sc_iot = cfe->iospace[0].handle.iot;
	sc->sc_ioh = cfe->iospace[0].handle.ioh;
	sc->sc_pci = 0;

	if (pa->manufacturer == 0x026c && pa->product == 0x0001) {
		psc->sc_symbol_cf = 1;
	} else if (pa->manufacturer == 0x0089 && pa->product == 0x0001 &&
	    cfe->iospace[0].length > WI_HCR) {
		/*
		 * The option register lies past the first 64 ports: read it only when the card
		 * decodes that far, and while the function is enabled, when its ports answer.
		 */
		if (pcmcia_function_enable(pf) == 0) {
			psc->sc_symbol_cf = rd(sc, WI_COR) == WI_COR_IOMODE;
			pcmcia_function_disable(pf);
		}
	}

	if (wi_pcmcia_enable(sc) != 0) {
		pcmcia_function_unconfigure(pf);
		return;
	}
	sc->sc_enable = wi_pcmcia_enable;
	sc->sc_disable = wi_pcmcia_disable;
	printf("%s:", self->dv_xname);
	const uint8_t *mac = pf->pf_funce_lan_nidlen == 6 ? pf->pf_funce_lan_nid : nullptr;
	if (wi_attach(sc, mac) != 0) {
		printf("%s: failed to attach controller\n", self->dv_xname);
		wi_pcmcia_disable(sc);
		pcmcia_function_unconfigure(pf);
		return;
	}
	psc->sc_sdhook = shutdownhook_establish(wi_pcmcia_shutdownhook, psc);
	psc->sc_powerhook = powerhook_establish(wi_pcmcia_powerhook, psc);
	wi_pcmcia_disable(sc);
	psc->sc_state = WI_PCMCIA_ATTACHED;
}

int
wi_pcmcia_detach(struct device *self, int)
{
	auto *psc = reinterpret_cast<struct wi_pcmcia_softc *>(self);
	if (psc->sc_state != WI_PCMCIA_ATTACHED)
		return 0;
	if (psc->sc_powerhook != nullptr)
		powerhook_disestablish(psc->sc_powerhook);
	if (psc->sc_sdhook != nullptr)
		shutdownhook_disestablish(psc->sc_sdhook);
	psc->sc_powerhook = psc->sc_sdhook = nullptr;
	const int error = wi_detach(&psc->sc_wi);
	if (error != 0)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	psc->sc_state = 0;
	return 0;
}

int
wi_pcmcia_enable(struct wi_softc *sc)
{
	struct wi_pcmcia_softc *psc = psc_of(sc);
	struct pcmcia_function *pf = psc->sc_pf;

	sc->sc_ih = pcmcia_intr_establish(pf, IPL_NET, wi_intr, sc);
	if (sc->sc_ih == nullptr)
		return EIO;
	if (pcmcia_function_enable(pf) != 0) {
		pcmcia_intr_disestablish(pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return EIO;
	}
	if (psc->sc_symbol_cf &&
	    wi_pcmcia_load_firmware(sc, spectrum24t_primsym, sizeof(spectrum24t_primsym),
		spectrum24t_secsym, sizeof(spectrum24t_secsym)) != 0) {
		printf("%s: couldn't load firmware\n", sc->sc_dev.dv_xname);
		wi_pcmcia_disable(sc);
		return EIO;
	}
	delay(WI_ENABLE_SETTLE_US);
	return 0;
}

void
wi_pcmcia_disable(struct wi_softc *sc)
{
	struct wi_pcmcia_softc *psc = psc_of(sc);
	pcmcia_function_disable(psc->sc_pf);
	if (sc->sc_ih != nullptr)
		pcmcia_intr_disestablish(psc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

void
wi_pcmcia_powerhook(int why, void *arg)
{
	wi_power(&static_cast<struct wi_pcmcia_softc *>(arg)->sc_wi, why);
}

void
wi_pcmcia_shutdownhook(void *arg)
{
	wi_shutdown(&static_cast<struct wi_pcmcia_softc *>(arg)->sc_wi);
}

void
wi_pcmcia_host_control(struct wi_softc *sc, int mode)
{
	wr(sc, WI_COR, WI_COR_SOFT_RESET);
	(void)tsleep(sc, PWAIT, "wiinit", 1);
	const uint16_t old = rd(sc, WI_HCR);
	wr(sc, WI_HCR, (uint16_t)((mode & 0xffef) | (old & 0x10)));
	(void)tsleep(sc, PWAIT, "wiinit", 1);
	wr(sc, WI_COR, WI_COR_IOMODE);
	(void)tsleep(sc, PWAIT, "wiinit", 1);
}

int
wi_pcmcia_write_firmware(struct wi_softc *sc, const uint8_t *buf, int buflen,
    const uint8_t *ebuf, int ebuflen)
{
	struct fw_layout l;
	/* Nothing is written from an image whose structure does not hold together. */
	if (buf == nullptr || buflen <= 0 || fw_parse(buf, buflen, &l) != 0)
		return EIO;
	if (ebuf == nullptr || ebuflen < 0)
		ebuflen = 0;

	int pos = l.blocks_at;
	for (uint32_t i = 0; i < l.nblocks; i++) {
		const uint32_t addr = le32(buf + pos) & 0x7fffff;
		const int blen = le16(buf + pos + 4);
		aux_seek(sc, addr);
		const uint8_t *d = buf + pos + 6;
		for (int k = 0; k + 1 < blen; k += 2)
			wr(sc, WI_AUX_DATA, le16(d + k));
		pos += 6 + blen;
	}

	pos = l.plugs_at;
	for (uint32_t i = 0; i < l.nplugs; i++, pos += 12) {
		const uint32_t id = le32(buf + pos);
		const uint32_t addr = le32(buf + pos + 4) & 0x7fffff;
		const uint32_t plen = le32(buf + pos + 8);
		/* Walk the production records, never past what was read from the card. */
		int at = 0;
		const int words = ebuflen / 2;
		while (at + 1 < words) {
			const int rlen = le16(ebuf + 2 * at);
			const int rid = le16(ebuf + 2 * at + 2);
			if (rid == 0)
				break;
			if (rid == (int)(id & 0xffff)) {
				/* The copy stays inside the record (its words after the id). */
				uint32_t n = plen / 2;
				const int data_words = rlen - 1;
				if (data_words < 0 || (uint32_t)data_words < n)
					n = data_words < 0 ? 0 : (uint32_t)data_words;
				if ((uint32_t)(at + 2) + n > (uint32_t)words)
					n = (uint32_t)(words - at - 2);
				aux_seek(sc, addr);
				for (uint32_t k = 0; k < n; k++)
					wr(sc, WI_AUX_DATA, le16(ebuf + 2 * (at + 2 + (int)k)));
				break;
			}
			at += rlen + 1;
		}
	}
	return 0;
}

int
wi_pcmcia_load_firmware(struct wi_softc *sc, const uint8_t *prim, int primlen,
    const uint8_t *sec, int seclen)
{
	/* Only the images this system ships go into the card, and only whole. */
	if (prim == nullptr || sec == nullptr ||
	    !digest_matches(prim, primlen, spectrum24t_primsym_sha256) ||
	    !digest_matches(sec, seclen, spectrum24t_secsym_sha256))
		return EIO;
	struct fw_layout l;
	if (fw_parse(prim, primlen, &l) != 0 || fw_parse(sec, seclen, &l) != 0)
		return EIO;

	wi_pcmcia_host_control(sc, WI_HCR_HOLD);
	if (wi_pcmcia_write_firmware(sc, prim, primlen, nullptr, 0) != 0)
		return EIO;
	wi_pcmcia_host_control(sc, WI_HCR_RUN);

	int i;
	for (i = 0; i < WI_AUX_TRIES; i++) {
		(void)tsleep(sc, PWAIT, "wiinit", 1);
		if (rd(sc, WI_CONTROL) == WI_AUX_ENABLED)
			break;
		wr(sc, WI_PARAM0, WI_AUX_KEY[0]);
		wr(sc, WI_PARAM1, WI_AUX_KEY[1]);
		wr(sc, WI_PARAM2, WI_AUX_KEY[2]);
		wr(sc, WI_CONTROL, WI_AUX_REQUEST);
	}
	if (i == WI_AUX_TRIES)
		return ETIMEDOUT;

	wr(sc, WI_PARAM0, 0);
	wr(sc, WI_PARAM1, 0);
	wr(sc, WI_PARAM2, 0);
	wr(sc, WI_COMMAND, WI_CMD_READEE);
	for (i = 0; i < WI_PDA_CMD_TRIES; i++) {
		if (rd(sc, WI_EVENT_STAT) & WI_EV_CMD)
			break;
		delay(1);
	}
	/* Without its completion the production data cannot be trusted. */
	if (i == WI_PDA_CMD_TRIES)
		return EIO;
	wr(sc, WI_EVENT_ACK, WI_EV_CMD);

	uint16_t pda[WI_PCMCIA_PDA_BYTES / 2];
	aux_seek(sc, (uint32_t)WI_PDA_PAGE << 7);
	for (int k = 0; k < WI_PCMCIA_PDA_BYTES / 2; k++)
		pda[k] = rd(sc, WI_AUX_DATA);
	const int pdalen = pda[0];
	if (pdalen > WI_PCMCIA_PDA_BYTES)
		return EIO;
	/* The record list starts at word 2 and cannot run past the 256 bytes read. */
	const int room = WI_PCMCIA_PDA_BYTES - 4;
	if (wi_pcmcia_write_firmware(sc, sec, seclen, reinterpret_cast<const uint8_t *>(&pda[2]),
	    pdalen < room ? pdalen : room) != 0)
		return EIO;
	return 0;
}

KERNEL_END
