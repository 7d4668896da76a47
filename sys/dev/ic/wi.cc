/*
 * The Hermes/PRISM 802.11b driver: the chip access layer (commands, the buffer access
 * path, records, transmit buffers), attach and firmware identification, the transmit
 * ring with rate adaptation, the interrupt pass with reception and information frames,
 * and initialisation, configuration requests, scanning and the state hooks.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/sysent.h"
#include "kern/time.h"
#include "kern/hooks.h"
#include "kern/device.h"
#include "net/if_dl.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "net/route.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"

KERNEL_BEGIN

int wi_txerate = 0;

const struct wi_card_ident wi_card_ident[] = {
	{0x0001, "Lucent Technologies, WaveLAN/IEEE", WI_FIRM_LUCENT},
	{0x0002, "Sony WaveLAN/IEEE", WI_FIRM_LUCENT},
	{0x0005, "Lucent Embedded WaveLAN/IEEE", WI_FIRM_LUCENT},
	{0x8000, "RF:PRISM2 MAC:HFA3841", WI_FIRM_INTERSIL},
	{0x8001, "RF:PRISM2 MAC:HFA3841 CARD:HWB3763 rev.B", WI_FIRM_INTERSIL},
	{0x8002, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.A", WI_FIRM_INTERSIL},
	{0x8003, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163 rev.B", WI_FIRM_INTERSIL},
	{0x8004, "RF:PRISM2 MAC:HFA3842 CARD:HFA3842 EVAL", WI_FIRM_INTERSIL},
	{0x8007, "RF:PRISM1 MAC:HFA3841 CARD:HWB1153", WI_FIRM_INTERSIL},
	{0x8008, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163-SST-flash", WI_FIRM_INTERSIL},
	{0x8009, "RF:PRISM2 MAC:HFA3841 CARD:HWB3163-SST-flash", WI_FIRM_INTERSIL},
	{0x800A, "RF:PRISM2 MAC:HFA3842 CARD:HFA3842 EVAL", WI_FIRM_INTERSIL},
	{0x800B, "RF:PRISM2.5 MAC:ISL3873B(PCMCIA)", WI_FIRM_INTERSIL},
	{0x800C, "RF:PRISM2.5 MAC:ISL3873B(PCMCIA)", WI_FIRM_INTERSIL},
	{0x800D, "RF:PRISM2.5 MAC:ISL3873B(PCMCIA)", WI_FIRM_INTERSIL},
	{0x8012, "RF:PRISM2.5 MAC:ISL3874A(Mini-PCI)", WI_FIRM_INTERSIL},
	{0x8013, "RF:PRISM2.5 MAC:ISL3874A(Mini-PCI)", WI_FIRM_INTERSIL},
	{0x8014, "RF:PRISM2.5 MAC:ISL3874A(Mini-PCI)", WI_FIRM_INTERSIL},
	{0x8016, "RF:PRISM2.5 MAC:ISL3874A(PCI-bridge)", WI_FIRM_INTERSIL},
	{0x8017, "RF:PRISM2.5 MAC:ISL3874A(PCI-bridge)", WI_FIRM_INTERSIL},
	{0x8018, "RF:PRISM2.5 MAC:ISL3874A(PCI-bridge)", WI_FIRM_INTERSIL},
	{0x801A, "RF:PRISM3 MAC:ISL3871(PCMCIA)", WI_FIRM_INTERSIL},
	{0x801B, "RF:PRISM3 MAC:ISL3871(PCMCIA)", WI_FIRM_INTERSIL},
	{0x8021, "RF:PRISM3 MAC:ISL3871(Mini-PCI)", WI_FIRM_INTERSIL},
	{0x8022, "RF:PRISM3 MAC:ISL3871(Mini-PCI)", WI_FIRM_INTERSIL},
	{0, nullptr, 0},
};

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "chip words are little-endian, as ours");
constexpr uint16_t htole16(uint16_t v) { return v; }
constexpr uint16_t le16toh(uint16_t v) { return v; }
constexpr uint32_t htole32(uint32_t v) { return v; }

/* Poll bounds: command register, completion, seek, allocation. */
constexpr int WI_CMD_BUSY_TRIES = 500, WI_CMD_BUSY_US = 1000;
constexpr int WI_CMD_DONE_TRIES = 100000, WI_CMD_DONE_US = 5;
constexpr int WI_SEEK_TRIES = 100000, WI_SEEK_US = 2;
constexpr int WI_ALLOC_TRIES = 100000, WI_ALLOC_US = 1;
constexpr int WI_INIT_PAUSE_US = 100000;
constexpr int WI_RESET_TRIES = 5, WI_RESET_PAUSE_US = 20000;
/* Writes the auto-increment check may repeat before it gives up on the port. */
constexpr int WI_AUTOINC_TRIES = 3;
constexpr int WI_INTR_PASSES = 10;

inline bus_size_t
reg(struct wi_softc *sc, bus_size_t off)
{
	return sc->sc_pci ? off * 2 : off;
}
inline uint16_t
CSR_READ_2(struct wi_softc *sc, bus_size_t off)
{
	return bus_space_read_2(sc->sc_iot, sc->sc_ioh, reg(sc, off));
}
inline void
CSR_WRITE_2(struct wi_softc *sc, bus_size_t off, uint16_t v)
{
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, reg(sc, off), v);
}

inline struct ifnet *
sc_ifp(struct wi_softc *sc)
{
	return ic_ifp(&sc->sc_ic);
}
inline struct wi_softc *
ifp_sc(struct ifnet *ifp)
{
	return static_cast<struct wi_softc *>(ifp->if_driver_softc);
}
inline const char *
dvname(struct wi_softc *sc)
{
	return sc->sc_dev.dv_xname;
}
inline uint16_t
le16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

int
wi_write_val(struct wi_softc *sc, int rid, uint16_t val)
{
	const uint16_t v = htole16(val);
	return wi_rid_write(sc, rid, &v, sizeof(v));
}

struct rssadapt_state *
node_ra(struct ieee80211_node *ni)
{
	return &reinterpret_cast<struct wi_node *>(ni)->wn_rssadapt;
}

/* A node's 11b rate value at its chosen index (500 kb/s units). */
int
node_rate(struct ieee80211_node *ni, int idx)
{
	if (idx < 0 || idx >= ni->rates.count)
		return 0;
	return ni->rates.rates[idx] & RATE_VAL;
}

bool
is_group(const uint8_t *a)
{
	return (a[0] & 1) != 0;
}

} // namespace

/* ---------------------------------------------------------------- chip access */

int
wi_cmd_issue(struct wi_softc *sc, int cmd, int val0, int val1, int val2)
{
	int i;
	for (i = 0; i < WI_CMD_BUSY_TRIES; i++) {
		if ((CSR_READ_2(sc, WI_COMMAND) & WI_CMD_BUSY) == 0)
			break;
		delay(WI_CMD_BUSY_US);
	}
	if (i == WI_CMD_BUSY_TRIES) {
		printf("%s: wi_cmd: busy bit won't clear.\n", dvname(sc));
		return ETIMEDOUT;
	}
	CSR_WRITE_2(sc, WI_PARAM0, (uint16_t)val0);
	CSR_WRITE_2(sc, WI_PARAM1, (uint16_t)val1);
	CSR_WRITE_2(sc, WI_PARAM2, (uint16_t)val2);
	CSR_WRITE_2(sc, WI_COMMAND, (uint16_t)cmd);
	return 0;
}

int
wi_cmd_complete(struct wi_softc *sc, int cmd, int val0)
{
	int i;
	for (i = 0; i < WI_CMD_DONE_TRIES; i++) {
		if (CSR_READ_2(sc, WI_EVENT_STAT) & WI_EV_CMD)
			break;
		delay(WI_CMD_DONE_US);
	}
	const uint16_t status = CSR_READ_2(sc, WI_STATUS);
	if (i == WI_CMD_DONE_TRIES) {
		printf("%s: command timed out, cmd=0x%x, arg=0x%x\n", dvname(sc), cmd, val0);
		return ETIMEDOUT;
	}
	CSR_WRITE_2(sc, WI_EVENT_ACK, WI_EV_CMD);
	if (status & WI_STAT_CMD_RESULT) {
		printf("%s: command failed, cmd=0x%x, arg=0x%x\n", dvname(sc), cmd, val0);
		return EIO;
	}
	return 0;
}

int
wi_cmd(struct wi_softc *sc, int cmd, int val0, int val1, int val2)
{
	if (sc->sc_txcmds > 0)
		wi_txcmd_settle(sc);
	int error = wi_cmd_issue(sc, cmd, val0, val1, val2);
	if (error != 0)
		return error;
	if (cmd == WI_CMD_INI)
		delay(WI_INIT_PAUSE_US);
	error = wi_cmd_complete(sc, cmd, val0);
	if (sc->sc_txcmds > 0)
		wi_txcmd_done(sc);
	return error;
}

int
wi_seek(struct wi_softc *sc, int id, int off)
{
	CSR_WRITE_2(sc, WI_SEL0, (uint16_t)id);
	CSR_WRITE_2(sc, WI_OFF0, (uint16_t)off);
	for (int i = 0;; i++) {
		const uint16_t status = CSR_READ_2(sc, WI_OFF0);
		if ((status & WI_OFF_BUSY) == 0) {
			if (status & WI_OFF_ERR) {
				printf("%s: failed in wi_seek to %x/%x\n", dvname(sc), id, off);
				sc->sc_bap_off = WI_OFF_INVALID;
				return EIO;
			}
			break;
		}
		if (i == WI_SEEK_TRIES) {
			printf("%s: timeout in wi_seek to %x/%x\n", dvname(sc), id, off);
			sc->sc_bap_off = WI_OFF_INVALID;
			return ETIMEDOUT;
		}
		delay(WI_SEEK_US);
	}
	sc->sc_bap_id = id;
	sc->sc_bap_off = off;
	return 0;
}

int
wi_bap_read(struct wi_softc *sc, int id, int off, void *buf, int buflen)
{
	if (buflen <= 0)
		return 0;
	if (id != sc->sc_bap_id || off != sc->sc_bap_off) {
		const int error = wi_seek(sc, id, off);
		if (error != 0)
			return error;
	}
	const int cnt = (buflen + 1) / 2;
	auto *p = static_cast<uint8_t *>(buf);
	const int whole = buflen / 2;
	if (whole > 0) {
		if (((uintptr_t)p & 1) == 0) {
			bus_space_read_multi_2(sc->sc_iot, sc->sc_ioh, reg(sc, WI_DATA0),
			    reinterpret_cast<uint16_t *>(p), (bus_size_t)whole);
		} else {
			for (int i = 0; i < whole; i++) {
				const uint16_t w = CSR_READ_2(sc, WI_DATA0);
				memcpy(p + 2 * i, &w, 2);
			}
		}
	}
	if (buflen & 1) {
		/* The last word's second byte has no room in the caller's buffer. */
		const uint16_t w = CSR_READ_2(sc, WI_DATA0);
		p[buflen - 1] = *reinterpret_cast<const uint8_t *>(&w);
	}
	sc->sc_bap_off += cnt * 2;
	return 0;
}

int
wi_bap_write(struct wi_softc *sc, int id, int off, const void *buf, int buflen)
{
	if (buflen <= 0)
		return 0;
	const auto *p = static_cast<const uint8_t *>(buf);
	const int whole = buflen / 2;
	const int cnt = (buflen + 1) / 2;
	for (int attempt = 0;; attempt++) {
		if (id != sc->sc_bap_id || off != sc->sc_bap_off) {
			const int error = wi_seek(sc, id, off);
			if (error != 0)
				return error;
		}
		if (whole > 0) {
			if (((uintptr_t)p & 1) == 0) {
				bus_space_write_multi_2(sc->sc_iot, sc->sc_ioh, reg(sc, WI_DATA0),
				    reinterpret_cast<const uint16_t *>(p), (bus_size_t)whole);
			} else {
				for (int i = 0; i < whole; i++) {
					uint16_t w;
					memcpy(&w, p + 2 * i, 2);
					CSR_WRITE_2(sc, WI_DATA0, w);
				}
			}
		}
		if (buflen & 1) {
			/* Whole words go out; the byte past the caller's buffer is a zero. */
			uint16_t w = 0;
			*reinterpret_cast<uint8_t *>(&w) = p[buflen - 1];
			CSR_WRITE_2(sc, WI_DATA0, w);
		}
		sc->sc_bap_off += cnt * 2;
		if (!(sc->sc_flags & WI_FLAGS_BUG_AUTOINC) || (id & 0xF000) != 0)
			return 0;
		CSR_WRITE_2(sc, WI_DATA0, 0x1234);
		CSR_WRITE_2(sc, WI_DATA0, 0x5678);
		int error = wi_seek(sc, id, sc->sc_bap_off);
		sc->sc_bap_off = WI_OFF_INVALID;
		if (error != 0)
			return error;
		const uint16_t t0 = CSR_READ_2(sc, WI_DATA0);
		const uint16_t t1 = CSR_READ_2(sc, WI_DATA0);
		if (t0 == 0x1234 && t1 == 0x5678)
			return 0;
		if (attempt + 1 >= WI_AUTOINC_TRIES) {
			printf("%s: auto increment check failed\n", dvname(sc));
			return EIO;
		}
		printf("%s: detect auto increment bug, try again\n", dvname(sc));
	}
}

int
wi_bap_write_mbuf(struct wi_softc *sc, int id, int off, struct mbuf *m0, int totlen)
{
	int error = 0;
	for (struct mbuf *m = m0; m != nullptr && totlen > 0; m = m->m_next) {
		if (m->m_len == 0)
			continue;
		const int len = m->m_len < totlen ? m->m_len : totlen;
		if (((uintptr_t)m->m_data & 1) != 0 || (len & 1) != 0) {
			if (totlen > (int)sizeof(sc->sc_txbuf))
				return EIO;
			m_copydata(m, 0, totlen, sc->sc_txbuf);
			return wi_bap_write(sc, id, off, sc->sc_txbuf, totlen);
		}
		if ((error = wi_bap_write(sc, id, off, m->m_data, len)) != 0)
			return error;
		totlen -= len;
		off += m->m_len;
	}
	return error;
}

int
wi_fid_alloc(struct wi_softc *sc, int len, int *idp)
{
	if (wi_cmd(sc, WI_CMD_ALLOC_MEM, len, 0, 0) != 0) {
		printf("%s: failed to allocate %d bytes on NIC\n", dvname(sc), len);
		return ENOMEM;
	}
	int i;
	for (i = 0; i < WI_ALLOC_TRIES; i++) {
		if (CSR_READ_2(sc, WI_EVENT_STAT) & WI_EV_ALLOC)
			break;
		delay(WI_ALLOC_US);
	}
	if (i == WI_ALLOC_TRIES) {
		printf("%s: timeout in alloc\n", dvname(sc));
		return ETIMEDOUT;
	}
	*idp = CSR_READ_2(sc, WI_ALLOC_FID);
	CSR_WRITE_2(sc, WI_EVENT_ACK, WI_EV_ALLOC);
	return 0;
}

int
wi_rid_read(struct wi_softc *sc, int rid, void *buf, int *buflenp)
{
	int error = wi_cmd(sc, WI_CMD_ACCESS_READ, rid, 0, 0);
	if (error != 0)
		return error;
	uint16_t ltbuf[2];
	if ((error = wi_bap_read(sc, rid, 0, ltbuf, sizeof(ltbuf))) != 0)
		return error;
	const int length = le16toh(ltbuf[0]);
	if (length == 0)
		return EOPNOTSUPP;
	if (le16toh(ltbuf[1]) != rid) {
		printf("%s: record read mismatch, rid=%x, got=%x\n", dvname(sc), rid,
		    le16toh(ltbuf[1]));
		return EIO;
	}
	const int len = length * 2 - 2;
	if (*buflenp < len) {
		printf("%s: record buffer is too small, rid=%x, size=%d, len=%d\n", dvname(sc),
		    rid, *buflenp, len);
		return ENOSPC;
	}
	*buflenp = len;
	return wi_bap_read(sc, rid, sizeof(ltbuf), buf, len);
}

int
wi_rid_read_exact(struct wi_softc *sc, int rid, void *buf, int buflen)
{
	int len = buflen;
	const int error = wi_rid_read(sc, rid, buf, &len);
	if (error != 0)
		return error;
	return len < buflen ? -1 : 0;
}

int
wi_rid_write(struct wi_softc *sc, int rid, const void *buf, int buflen)
{
	uint16_t ltbuf[2];
	ltbuf[0] = htole16((uint16_t)((buflen + 1) / 2 + 1));
	ltbuf[1] = htole16((uint16_t)rid);
	int error = wi_bap_write(sc, rid, 0, ltbuf, sizeof(ltbuf));
	if (error != 0)
		return error;
	if ((error = wi_bap_write(sc, rid, sizeof(ltbuf), buf, buflen)) != 0)
		return error;
	return wi_cmd(sc, WI_CMD_ACCESS_WRITE, rid, 0, 0);
}

int
wi_rid_write_ssid(struct wi_softc *sc, int rid, const uint8_t *buf, int buflen)
{
	if (buflen > 32)
		return ENOBUFS;
	struct wi_ssid ssid;
	memset(&ssid, 0, sizeof(ssid));
	ssid.wi_len = htole16((uint16_t)buflen);
	memcpy(ssid.wi_ssid, buf, (size_t)buflen);
	return wi_rid_write(sc, rid, &ssid, sizeof(ssid));
}

/* ---------------------------------------------------------------- attach */

namespace {

void
wi_firmware_identify(struct wi_softc *sc)
{
	uint16_t ver[6];
	memset(ver, 0, sizeof(ver));
	int len = 8;
	(void)wi_rid_read(sc, WI_RID_CARD_ID, ver, &len);
	printf("%s: using ", dvname(sc));
	sc->sc_firmware_type = WI_FIRM_NONE;
	const uint16_t id = le16toh(ver[0]);
	for (const struct wi_card_ident *r = wi_card_ident; r->card_name != nullptr; r++) {
		if (r->card_id == id) {
			printf("%s", r->card_name);
			sc->sc_firmware_type = r->firm_type;
			break;
		}
	}
	if (sc->sc_firmware_type == WI_FIRM_NONE) {
		if (id & 0x8000) {
			printf("Unknown PRISM2 chip");
			sc->sc_firmware_type = WI_FIRM_INTERSIL;
		} else {
			printf("Unknown Lucent chip");
			sc->sc_firmware_type = WI_FIRM_LUCENT;
		}
	}
	auto version = [](const uint16_t *v) {
		return le16toh(v[2]) * 10000 + le16toh(v[3]) * 100 + le16toh(v[1]);
	};
	if (sc->sc_firmware_type != WI_FIRM_LUCENT) {
		memset(ver, 0, sizeof(ver));
		len = 8;
		(void)wi_rid_read(sc, WI_RID_PRI_IDENTITY, ver, &len);
		sc->sc_pri_firmware_ver = version(ver);
	}
	memset(ver, 0, sizeof(ver));
	len = 8;
	(void)wi_rid_read(sc, WI_RID_STA_IDENTITY, ver, &len);
	sc->sc_sta_firmware_ver = version(ver);
	if (sc->sc_firmware_type == WI_FIRM_INTERSIL &&
	    (sc->sc_sta_firmware_ver == 10102 || sc->sc_sta_firmware_ver == 20102)) {
		char ident[12];
		memset(ident, 0, sizeof(ident));
		len = sizeof(ident);
		if (wi_rid_read(sc, WI_RID_SYMBOL_IDENTITY, ident, &len) == 0 &&
		    ident[0] >= 'A' && ident[2] == '.' && ident[5] == '-' && ident[8] == '\0') {
			auto d = [&](int k) { return ident[k] - '0'; };
			sc->sc_firmware_type = WI_FIRM_SYMBOL;
			sc->sc_sta_firmware_ver = d(1) * 10000 + d(3) * 1000 + d(4) * 100 +
			    d(6) * 10 + d(7);
		}
	}
	printf("\n%s: %s Firmware: ", dvname(sc),
	    sc->sc_firmware_type == WI_FIRM_LUCENT ? "Lucent" :
	    sc->sc_firmware_type == WI_FIRM_SYMBOL ? "Symbol" : "Intersil");
	if (sc->sc_firmware_type != WI_FIRM_LUCENT)
		printf("Primary (%u.%u.%u), ", (unsigned)sc->sc_pri_firmware_ver / 10000,
		    (unsigned)sc->sc_pri_firmware_ver % 10000 / 100,
		    (unsigned)sc->sc_pri_firmware_ver % 100);
	printf("Station (%u.%u.%u)\n", (unsigned)sc->sc_sta_firmware_ver / 10000,
	    (unsigned)sc->sc_sta_firmware_ver % 10000 / 100,
	    (unsigned)sc->sc_sta_firmware_ver % 100);
}

struct ieee80211_node *
wi_nodealloc(struct ieee80211com *)
{
	return static_cast<struct ieee80211_node *>(malloc(WI_NODE_BYTES, M_DEVBUF,
	    M_NOSLEEP | M_ZEROED));
}

void
wi_nodefree(struct ieee80211com *ic, struct ieee80211_node *ni)
{
	auto *sc = reinterpret_cast<struct wi_softc *>(
	    reinterpret_cast<char *>(ic) - __builtin_offsetof(struct wi_softc, sc_ic));
	for (int i = 0; i < WI_NTXRSS; i++)
		if (sc->sc_rssd[i].rd_desc.node == ni)
			sc->sc_rssd[i].rd_desc.node = nullptr;
	free(ni, M_DEVBUF);
}

void
wi_nodecopy(struct ieee80211com *, struct ieee80211_node *dst, const struct ieee80211_node *src)
{
	memcpy(dst, src, WI_NODE_BYTES);
}

} // namespace

static inline struct wi_softc *
ic_sc(struct ieee80211com *ic)
{
	return reinterpret_cast<struct wi_softc *>(
	    reinterpret_cast<char *>(ic) - __builtin_offsetof(struct wi_softc, sc_ic));
}

int
wi_attach(struct wi_softc *sc, const uint8_t *macaddr)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic_ifp(ic);
	const int s = splnet();

	CSR_WRITE_2(sc, WI_INT_EN, 0);
	CSR_WRITE_2(sc, WI_EVENT_ACK, 0xFFFF);
	sc->sc_invalid = 0;
	sc->sc_bap_id = 0;
	sc->sc_bap_off = WI_OFF_INVALID;

	if (wi_chip_reset(sc) != 0) {
		sc->sc_invalid = 1;
		splx(s);
		return 1;
	}

	static const uint8_t zero[ADDR_LEN] = {};
	if (wi_rid_read_exact(sc, WI_RID_MAC_NODE, ic->own_address, ADDR_LEN) != 0 ||
	    memcmp(ic->own_address, zero, ADDR_LEN) == 0) {
		if (macaddr != nullptr) {
			memcpy(ic->own_address, macaddr, ADDR_LEN);
		} else {
			printf(" could not get mac address, attach failed\n");
			splx(s);
			return 1;
		}
	}
	printf(" 802.11 address %s\n", ether_sprintf(ic->own_address));

	wi_firmware_identify(sc);

	memcpy(ifp->if_fullname, sc->sc_dev.dv_xname, IFNAMSIZ);
	ifp->if_driver_softc = sc;
	ifp->if_op_start = wi_start;
	ifp->if_op_ioctl = wi_ifioctl;
	ifp->if_op_watchdog = wi_ifwatchdog;
	ifp->if_op_init = wi_ifinit;
	ifp->if_op_stop = wi_ifstop;
	ifp->if_status_flags = IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST | IFFL_NOTRAILERS;
	ifp->if_sendq.ifq_limit = IFQ_MAXLEN;

	ic->phy_type = 0;
	ic->op_mode = OPMODE_STA;
	ic->capabilities = C_AHDEMO;
	ic->max_aid = 256;
	ic->state = S_INIT;

	uint16_t chmask = 0;
	if (wi_rid_read_exact(sc, WI_RID_CHANNEL_LIST, &chmask, sizeof(chmask)) != 0) {
		aprint_normal("%s: using default channel list\n", dvname(sc));
		chmask = htole16(0x1FFF);
	}
	chmask = le16toh(chmask);
	for (int n = 16; n >= 1; n--) {
		if (chmask & (1u << (n - 1))) {
			ic->channel_table[n].frequency = (uint16_t)ieee80211_ieee2mhz((u_int)n, CHAN_2GHZ);
			ic->channel_table[n].channel_flags = CHAN_2GHZ | CHAN_CCK;
			ic->ibss_channel = &ic->channel_table[n];
		}
	}
	uint16_t own = 0;
	if (wi_rid_read_exact(sc, WI_RID_OWN_CHNL, &own, sizeof(own)) == 0) {
		own = le16toh(own);
		if (own >= 1 && own <= 16 && (chmask & (1u << (own - 1))))
			ic->ibss_channel = &ic->channel_table[own];
	}
	if (ic->ibss_channel == nullptr) {
		aprint_error("%s: no available channel\n", dvname(sc));
		splx(s);
		return 1;
	}

	sc->sc_flags |= WI_FLAGS_RSSADAPTSTA;
	switch (sc->sc_firmware_type) {
	case WI_FIRM_LUCENT:
		sc->sc_flags |= WI_FLAGS_HAS_ATIM;
		if (sc->sc_sta_firmware_ver <= 39999)
			sc->sc_flags |= WI_FLAGS_BUG_AUTOINC;
		if (sc->sc_sta_firmware_ver > 59999)
			sc->sc_flags |= WI_FLAGS_HAS_MOR;
		if (sc->sc_sta_firmware_ver > 60005)
			ic->capabilities |= C_IBSS | C_MONITOR;
		ic->capabilities |= C_PMGT;
		sc->sc_ibss_port = 1;
		break;
	case WI_FIRM_INTERSIL:
		sc->sc_flags |= WI_FLAGS_HAS_FRAGTHR | WI_FLAGS_HAS_ATIM | WI_FLAGS_HAS_ROAMING;
		if (sc->sc_sta_firmware_ver > 10101)
			sc->sc_flags |= WI_FLAGS_HAS_DBMADJUST;
		if (sc->sc_sta_firmware_ver > 799) {
			ic->capabilities |= C_IBSS | C_MONITOR;
			if (sc->sc_sta_firmware_ver != 10402)
				ic->capabilities |= C_HOSTAP;
		}
		ic->capabilities |= C_PMGT;
		sc->sc_ibss_port = 0;
		sc->sc_alt_retry = 2;
		break;
	case WI_FIRM_SYMBOL:
		if (sc->sc_sta_firmware_ver > 19999)
			ic->capabilities |= C_IBSS;
		sc->sc_ibss_port = 4;
		break;
	}
	sc->sc_dbm_offset = 100;
	if (sc->sc_firmware_type == WI_FIRM_LUCENT) {
		sc->sc_dbm_offset = 149;
	} else if (sc->sc_flags & WI_FLAGS_HAS_DBMADJUST) {
		uint16_t v;
		if (wi_rid_read_exact(sc, WI_RID_DBM_ADJUST, &v, sizeof(v)) == 0)
			sc->sc_dbm_offset = le16toh(v);
	}

	uint16_t wep = 0;
	if (wi_rid_read_exact(sc, WI_RID_WEP_AVAIL, &wep, sizeof(wep)) == 0 && wep != 0)
		ic->capabilities |= C_WEP;

	uint8_t ratebuf[10];
	int len = sizeof(ratebuf);
	if (wi_rid_read(sc, WI_RID_DATA_RATES, ratebuf, &len) != 0 || len <= 2) {
		aprint_error("%s: no supported rate list\n", dvname(sc));
		splx(s);
		return 1;
	}
	{
		int n = le16(ratebuf);
		if (n > 8)
			n = 8;
		if (n > len - 2)
			n = len - 2;
		struct rate_set *rs = &ic->mode_rates[MODE_11B];
		rs->count = (uint8_t)n;
		memcpy(rs->rates, ratebuf + 2, (size_t)n);
	}

	sc->sc_max_datalen = 2304;
	sc->sc_rts_thresh = 2347;
	sc->sc_frag_thresh = 2346;
	sc->sc_roaming_mode = 1;
	sc->sc_atim_wind = 1;
	sc->sc_cnfauthmode = 1;

	callout_init(&sc->sc_rssadapt_ch);
	if_attach(ifp);
	ieee80211_ifattach(ic);
	sc->sc_newstate = ic->newstate_hook;
	ic->node_alloc_hook = wi_nodealloc;
	ic->node_free_hook = wi_nodefree;
	ic->node_copy_hook = wi_nodecopy;
	ic->newstate_hook = wi_state_change;
	ic->set_tim_hook = wi_tim_update;
	ieee80211_media_init(ic, wi_mediachange, wi_mediastatus);

	bpfattach2(ifp, WI_DLT_RADIOTAP, WI_RADIOTAP_HDRLEN, &sc->sc_radiobpf);
	memset(&sc->sc_rxtap, 0, sizeof(sc->sc_rxtap));
	sc->sc_rxtap.wr_len = htole16(sizeof(sc->sc_rxtap));
	sc->sc_rxtap.wr_present = htole32(WI_RX_RADIOTAP_PRESENT);
	memset(&sc->sc_txtap, 0, sizeof(sc->sc_txtap));
	sc->sc_txtap.wt_len = htole16(sizeof(sc->sc_txtap));
	sc->sc_txtap.wt_present = htole32(WI_TX_RADIOTAP_PRESENT);

	sc->sc_attached = 1;
	splx(s);
	return 0;
}

int
wi_detach(struct wi_softc *sc)
{
	if (!sc->sc_attached)
		return 0;
	struct ifnet *ifp = sc_ifp(sc);
	const int s = splnet();
	sc->sc_invalid = 1;
	wi_ifstop(ifp, 1);
	ifmedia_delete_instance(&sc->sc_ic.media, IFM_INST_ANY);
	ieee80211_ifdetach(&sc->sc_ic);
	if_detach(ifp);
	sc->sc_attached = 0;
	splx(s);
	return 0;
}

int
wi_activate(struct device *self, int act)
{
	auto *sc = reinterpret_cast<struct wi_softc *>(self);
	const int s = splnet();
	int error = 0;
	switch (act) {
	case DVACT_ACTIVATE:
		error = EOPNOTSUPP;
		break;
	case DVACT_DEACTIVATE:
		if_deactivate(sc_ifp(sc));
		break;
	}
	splx(s);
	return error;
}

void
wi_power(struct wi_softc *sc, int why)
{
	struct ifnet *ifp = sc_ifp(sc);
	const int s = splnet();
	switch (why) {
	case PWR_RESUME:
		if (ifp->if_status_flags & IFFL_UP) {
			(void)wi_ifinit(ifp);
			(void)wi_intr(sc);
		}
		break;
	case PWR_SUSPEND:
	case PWR_STANDBY:
		wi_ifstop(ifp, 1);
		break;
	}
	splx(s);
}

void
wi_shutdown(struct wi_softc *sc)
{
	const int s = splnet();
	if (sc->sc_attached)
		wi_ifstop(sc_ifp(sc), 1);
	splx(s);
}

/* ---------------------------------------------------------------- transmission */

void
wi_rssd_init(struct wi_softc *sc)
{
	sc->sc_rssd_free = nullptr;
	for (int i = 0; i < WI_NTXRSS; i++) {
		sc->sc_rssd[i].rd_desc.node = nullptr;
		sc->sc_rssd[i].rd_next = sc->sc_rssd_free;
		sc->sc_rssd_free = &sc->sc_rssd[i];
	}
}

void
wi_rssd_reset(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	for (int i = 0; i < WI_NTXRSS; i++) {
		struct ieee80211_node *ni = sc->sc_rssd[i].rd_desc.node;
		if (ni == nullptr)
			continue;
		if (sc_ifp(sc)->if_status_flags & IFFL_DEBUG)
			printf("%s: cleaning outstanding rssadapt descriptor for %s\n", dvname(sc),
			    ether_sprintf(ni->mac_address));
		sc->sc_rssd[i].rd_desc.node = nullptr;
		ieee80211_release_node(ic, ni);
	}
	memset(sc->sc_txpending, 0, sizeof(sc->sc_txpending));
	wi_rssd_init(sc);
}

int
wi_write_txrate(struct wi_softc *sc, int rate)
{
	uint16_t code;
	const bool lucent = sc->sc_firmware_type == WI_FIRM_LUCENT;
	switch (rate & RATE_VAL) {
	case 2: code = 1; break;
	case 4: code = 2; break;
	case 11: code = 4; break;
	case 22: code = lucent ? 5 : 8; break;
	default: code = lucent ? 3 : 15; break;
	}
	if (sc->sc_tx_rate == code)
		return 0;
	if (sc_ifp(sc)->if_status_flags & IFFL_DEBUG)
		printf("%s: tx rate %d -> %d (%d)\n", "wi_write_txrate", sc->sc_tx_rate, code, rate);
	sc->sc_tx_rate = code;
	return wi_write_val(sc, WI_RID_TX_RATE, code);
}

int
wi_choose_txrate(struct ifnet *ifp, struct ieee80211_node *ni, const struct wlan_frame *wh,
    u_int len)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	const int do_not_adapt = ic->op_mode != OPMODE_HOSTAP &&
	    (sc->sc_flags & WI_FLAGS_RSSADAPTSTA) == 0;
	const int s = splnet();
	const int rateidx = ieee80211_rssadapt_choose(node_ra(ni), &ni->rates, wh, len,
	    ic->fixed_rate, (ifp->if_status_flags & IFFL_DEBUG) ? ifp->if_fullname : nullptr,
	    do_not_adapt);
	splx(s);
	ni->tx_rate_index = rateidx;
	if (ic->op_mode == OPMODE_HOSTAP)
		return rateidx;
	for (int i = 0; i < rateidx && i < WI_RATES_COUNT; i++)
		if (sc->sc_txpending[i] != 0)
			return i;
	return rateidx;
}

void
wi_push_packet(struct wi_softc *sc)
{
	struct ifnet *ifp = sc_ifp(sc);
	const int fid = sc->sc_txd[sc->sc_txstart];
	if (wi_cmd_issue(sc, WI_CMD_TX_RECLAIM, fid, 0, 0) != 0)
		printf("%s: xmit failed\n", dvname(sc));
	KASSERT(sc->sc_txcmds == 0);
	sc->sc_txcmds = 1;
	if (++sc->sc_txstarted == WI_NTXBUF + 1)
		printf("%s: too many buffers started\n", dvname(sc));
	sc->sc_tx_timer = 5;
	ifp->if_watchdog_timer = 1;
	sc->sc_txstart = (sc->sc_txstart + 1) % WI_NTXBUF;
}

void
wi_txcmd_done(struct wi_softc *sc)
{
	struct ifnet *ifp = sc_ifp(sc);
	KASSERT(sc->sc_txcmds > 0);
	sc->sc_txcmds--;
	if (--sc->sc_txqueued == 0) {
		sc->sc_tx_timer = 0;
		ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
	} else {
		wi_push_packet(sc);
	}
}

void
wi_txcmd_settle(struct wi_softc *sc)
{
	KASSERT(sc->sc_txcmds == 1);
	if (sc->sc_status & WI_EV_CMD) {
		sc->sc_status &= ~WI_EV_CMD;
		CSR_WRITE_2(sc, WI_EVENT_ACK, WI_EV_CMD);
	} else {
		(void)wi_cmd_complete(sc, WI_CMD_TX_RECLAIM, 0);
	}
}

void
wi_start(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	struct wi_frame frmhdr;

	if (!sc->sc_enabled || sc->sc_invalid || (sc->sc_flags & WI_FLAGS_OUTRANGE))
		return;
	memset(&frmhdr, 0, sizeof(frmhdr));
	int cur = sc->sc_txqueue;
	while (sc->sc_txalloced > 0 && sc->sc_rssd_free != nullptr) {
		struct ieee80211_node *ni = ic->bss_node;
		struct mbuf *m0;
		if ((m0 = ifq_dequeue(&ic->mgmt_queue)) != nullptr) {
			m_copydata(m0, 4, ETHER_ADDR_LEN * 2, frmhdr.wi_ehdr_dst);
			frmhdr.wi_ehdr_type = 0;
			ni = reinterpret_cast<struct ieee80211_node *>(m0->m_pkthdr.rcvif);
			m0->m_pkthdr.rcvif = nullptr;
			if (ni == nullptr && (ni = ic->bss_node) != nullptr)
				ieee80211_ref_node(ni);
		} else if (ic->state != S_RUN) {
			return;
		} else if ((m0 = ifq_dequeue(&ic->power_save_queue)) != nullptr) {
			m_copydata(m0, 4, ETHER_ADDR_LEN * 2, frmhdr.wi_ehdr_dst);
			uint16_t t = 0;
			if (m0->m_pkthdr.len >= 32)
				m_copydata(m0, 30, 2, &t);
			frmhdr.wi_ehdr_type = t;
			ni = reinterpret_cast<struct ieee80211_node *>(m0->m_pkthdr.rcvif);
			m0->m_pkthdr.rcvif = nullptr;
		} else {
			if ((m0 = ifq_dequeue(&ifp->if_sendq)) == nullptr)
				return;	/* nothing left: output is not held */
			ifp->if_stats.ifs_out_packets++;
			m_copydata(m0, 0, ETHER_HDR_LEN, frmhdr.wi_ehdr_dst);
			if (ifp->if_capture != nullptr)
				bpf_mtap(ifp->if_capture, m0);
			if ((m0 = ieee80211_encap(ifp, m0, &ni)) == nullptr) {
				ifp->if_stats.ifs_out_errors++;
				continue;
			}
			const auto *wh = WLAN_MTOD(m0, const struct wlan_frame *);
			if (ic->op_mode == OPMODE_HOSTAP && !is_group(wh->addr1) &&
			    (wh->fc[0] & FC0_TYPE_MASK) == FC0_TYPE_DATA) {
				if (ni->assoc_id == 0) {
					m_freem(m0);
					ieee80211_release_node(ic, ni);
					ifp->if_stats.ifs_out_errors++;
					continue;
				}
				if (ni->power_save) {
					ieee80211_pwrsave(ic, ni, m0);
					continue;
				}
			}
		}
		if (ic->raw_capture != nullptr)
			bpf_mtap(ic->raw_capture, m0);
		frmhdr.wi_tx_ctl = htole16(WI_TXCNTL_TX_EX | WI_TXCNTL_TX_OK | WI_TXCNTL_STRUCT_TYPE);
		if (ic->op_mode == OPMODE_HOSTAP) {
			frmhdr.wi_tx_ctl |= htole16(WI_TXCNTL_ALTRTRY);
			if (WLAN_MTOD(m0, struct wlan_frame *)->fc[1] & FC1_WEP) {
				if ((m0 = ieee80211_wep_crypt(ifp, m0, 1)) == nullptr) {
					ifp->if_stats.ifs_out_errors++;
					if (ni != nullptr)
						ieee80211_release_node(ic, ni);
					continue;
				}
				frmhdr.wi_tx_ctl |= htole16(WI_TXCNTL_NOCRYPT);
			}
		}
		if (ni == nullptr) {
			/* Nobody to account the frame to: it cannot be adapted for. */
			m_freem(m0);
			ifp->if_stats.ifs_out_errors++;
			continue;
		}
		const int rateidx = wi_choose_txrate(ifp, ni,
		    WLAN_MTOD(m0, const struct wlan_frame *), (u_int)m0->m_pkthdr.len);
		const int rate = node_rate(ni, rateidx);

		if (sc->sc_radiobpf != nullptr) {
			struct wi_tx_radiotap_header *tap = &sc->sc_txtap;
			tap->wt_rate = (uint8_t)rate;
			tap->wt_chan_freq = htole16(ni->channel ? ni->channel->frequency : 0);
			tap->wt_chan_flags = htole16(ni->channel ? ni->channel->channel_flags : 0);
			bpf_mtap2(sc->sc_radiobpf, tap, sizeof(*tap), m0);
		}

		struct wi_rssdesc *rd = sc->sc_rssd_free;
		rd->rd_desc.length = (uint32_t)m0->m_pkthdr.len;
		rd->rd_desc.rate_index = ni->tx_rate_index;
		rd->rd_desc.rssi = ni->rssi;
		frmhdr.wi_rx_flow = (uint8_t)(rd - &sc->sc_rssd[0]);
		frmhdr.wi_tx_rate = 0;
		if (ic->op_mode == OPMODE_HOSTAP)
			frmhdr.wi_tx_rate = (uint8_t)((rate & RATE_VAL) * 5);
		else if (sc->sc_flags & WI_FLAGS_RSSADAPTSTA)
			(void)wi_write_txrate(sc, rate);

		m_copydata(m0, 0, sizeof(struct wlan_frame), frmhdr.wi_whdr);
		m_adj(m0, sizeof(struct wlan_frame));
		frmhdr.wi_dat_len = htole16((uint16_t)m0->m_pkthdr.len);

		const int fid = sc->sc_txd[cur];
		if (m0->m_pkthdr.len > WI_BOUNCE_LEN ||
		    wi_bap_write(sc, fid, 0, &frmhdr, sizeof(frmhdr)) != 0 ||
		    wi_bap_write_mbuf(sc, fid, sizeof(frmhdr), m0, m0->m_pkthdr.len) != 0) {
			printf("%s: %s write fid %x failed\n", dvname(sc), "wi_start", fid);
			ifp->if_stats.ifs_out_errors++;
			m_freem(m0);
			ieee80211_release_node(ic, ni);
			continue;
		}
		m_freem(m0);
		if (ni->tx_rate_index >= 0 && ni->tx_rate_index < WI_RATES_COUNT)
			sc->sc_txpending[ni->tx_rate_index]++;
		sc->sc_txalloced--;
		if (sc->sc_txqueued++ == 0) {
			if (cur != sc->sc_txstart)
				printf("%s: ring is desynchronized\n", dvname(sc));
			wi_push_packet(sc);
		}
		rd->rd_desc.node = ni;
		sc->sc_rssd_free = rd->rd_next;
		rd->rd_next = nullptr;
		sc->sc_txqueue = cur = (cur + 1) % WI_NTXBUF;
	}
	ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
}

void
wi_fid_reclaim(struct wi_softc *sc)
{
	const int fid = CSR_READ_2(sc, WI_ALLOC_FID);
	if (sc->sc_txstarted > 0) {
		sc->sc_txstarted--;
		sc->sc_txalloced++;
		sc->sc_txd[sc->sc_txalloc] = fid;
		sc->sc_txalloc = (sc->sc_txalloc + 1) % WI_NTXBUF;
	} else {
		printf("%s: spurious alloc %x != %x, alloc %d queue %d start %d alloced %d "
		    "queued %d started %d\n", dvname(sc), fid, sc->sc_txd[sc->sc_txalloc],
		    sc->sc_txalloc, sc->sc_txqueue, sc->sc_txstart, sc->sc_txalloced,
		    sc->sc_txqueued, sc->sc_txstarted);
	}
}

namespace {

/* Retires a descriptor; false when its index was bad (everything was reset). */
void
wi_tx_retire(struct wi_softc *sc, struct wi_rssdesc *rd, const char *fn)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_node *ni = rd->rd_desc.node;
	rd->rd_desc.node = nullptr;
	if (ni == nullptr) {
		printf("%s: %s null node, rssdesc %02x\n", dvname(sc), fn,
		    (unsigned)(rd - &sc->sc_rssd[0]));
		return;
	}
	const int idx = rd->rd_desc.rate_index;
	if (idx >= 0 && idx < WI_RATES_COUNT) {
		if (sc->sc_txpending[idx] == 0)
			printf("%s: %s txpending[%i] wraparound", dvname(sc), fn, idx);
		else
			sc->sc_txpending[idx]--;
	}
	ieee80211_release_node(ic, ni);
	rd->rd_next = sc->sc_rssd_free;
	sc->sc_rssd_free = rd;
}

} // namespace

void
wi_tx_intr(struct wi_softc *sc)
{
	struct ifnet *ifp = sc_ifp(sc);
	const int fid = CSR_READ_2(sc, WI_TX_CMP_FID);
	uint8_t flow[2];
	if (wi_bap_read(sc, fid, 8, flow, sizeof(flow)) != 0) {
		printf("%s: %s read fid %x failed\n", dvname(sc), "wi_tx_intr", fid);
		wi_rssd_reset(sc);
		ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
		return;
	}
	if (flow[1] >= WI_NTXRSS) {
		printf("%s: %s bad idx %02x\n", dvname(sc), "wi_tx_intr", flow[1]);
		wi_rssd_reset(sc);
		ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
		return;
	}
	struct wi_rssdesc *rd = &sc->sc_rssd[flow[1]];
	if (rd->rd_desc.node != nullptr)
		ieee80211_rssadapt_raise_rate(&sc->sc_ic, node_ra(rd->rd_desc.node), &rd->rd_desc);
	wi_tx_retire(sc, rd, "wi_tx_intr");
	ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
}

void
wi_tx_ex_intr(struct wi_softc *sc)
{
	static struct timeval lasttxerror;
	static int curtxeps;
	struct ifnet *ifp = sc_ifp(sc);
	const int fid = CSR_READ_2(sc, WI_TX_CMP_FID);
	struct wi_frame frmhdr;
	if (wi_bap_read(sc, fid, 0, &frmhdr, sizeof(frmhdr)) != 0) {
		printf("%s: %s read fid %x failed\n", dvname(sc), "wi_tx_ex_intr", fid);
		wi_rssd_reset(sc);
		ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
		return;
	}
	if (frmhdr.wi_rx_flow >= WI_NTXRSS) {
		printf("%s: %s bad idx %02x\n", dvname(sc), "wi_tx_ex_intr", frmhdr.wi_rx_flow);
		wi_rssd_reset(sc);
		ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
		return;
	}
	const uint16_t status = le16toh(frmhdr.wi_status);
	if (ppsratecheck(&lasttxerror, &curtxeps, wi_txerate)) {
		printf("%s: tx failed", dvname(sc));
		if (status & WI_TXSTAT_RET_ERR)
			printf(", retry limit exceeded");
		if (status & WI_TXSTAT_AGED_ERR)
			printf(", max transmit lifetime exceeded");
		if (status & WI_TXSTAT_DISCON)
			printf(", port disconnected");
		if (status & WI_TXSTAT_FORM_ERR)
			printf(", invalid format (data len %u src %s)", le16toh(frmhdr.wi_dat_len),
			    ether_sprintf(frmhdr.wi_ehdr_src));
		if (status & ~0xF)
			printf(", status=0x%x", status);
		printf("\n");
	}
	ifp->if_stats.ifs_out_errors++;
	struct wi_rssdesc *rd = &sc->sc_rssd[frmhdr.wi_rx_flow];
	if ((status & WI_TXSTAT_RET_ERR) && rd->rd_desc.node != nullptr) {
		const int s = splnet();
		ieee80211_rssadapt_lower_rate(&sc->sc_ic, rd->rd_desc.node,
		    node_ra(rd->rd_desc.node), &rd->rd_desc);
		splx(s);
	}
	wi_tx_retire(sc, rd, "wi_tx_ex_intr");
	ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
}

namespace {

void
wi_rssadapt_updatestats_cb(void *, struct ieee80211_node *ni)
{
	ieee80211_rssadapt_updatestats(node_ra(ni));
}

} // namespace

void
wi_rssadapt_tick(void *arg)
{
	auto *sc = static_cast<struct wi_softc *>(arg);
	struct ieee80211com *ic = &sc->sc_ic;
	ieee80211_iterate_nodes(ic, wi_rssadapt_updatestats_cb, nullptr);
	if (ic->op_mode == OPMODE_MONITOR || ic->state != S_RUN)
		return;
	callout_reset(&sc->sc_rssadapt_ch, hz / 10, wi_rssadapt_tick, sc);
}

/* ---------------------------------------------------------------- interrupts, reception */

int
wi_intr(void *arg)
{
	auto *sc = static_cast<struct wi_softc *>(arg);
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic_ifp(ic);

	if (!sc->sc_enabled || sc->sc_invalid || !(sc->sc_dev.dv_flags & DEV_ACTIVE) ||
	    !(ifp->if_status_flags & IFFL_RUNNING))
		return 0;
	if (!(ifp->if_status_flags & IFFL_UP)) {
		CSR_WRITE_2(sc, WI_INT_EN, 0);
		CSR_WRITE_2(sc, WI_EVENT_ACK, 0xFFFF);
		return 1;
	}
	CSR_WRITE_2(sc, WI_INT_EN, 0);
	for (int i = 0; i < WI_INTR_PASSES; i++) {
		const uint16_t status = CSR_READ_2(sc, WI_EVENT_STAT);
		if ((status & WI_INTRS) == 0)
			break;
		sc->sc_status = status;
		if (status & WI_EV_RX)
			wi_rx_intr(sc);
		if (status & WI_EV_ALLOC)
			wi_fid_reclaim(sc);
		if (status & WI_EV_TX)
			wi_tx_intr(sc);
		if (status & WI_EV_TX_EXC)
			wi_tx_ex_intr(sc);
		if (status & WI_EV_INFO)
			wi_info_intr(sc);
		CSR_WRITE_2(sc, WI_EVENT_ACK, (uint16_t)sc->sc_status);
		if ((sc->sc_status & WI_EV_CMD) && sc->sc_txcmds > 0)
			wi_txcmd_done(sc);
		if (!(ifp->if_status_flags & IFFL_OUTPUT_BUSY) &&
		    !(sc->sc_flags & WI_FLAGS_OUTRANGE) && ifp->if_sendq.ifq_first != nullptr)
			wi_start(ifp);
		sc->sc_status = 0;
	}
	CSR_WRITE_2(sc, WI_INT_EN, WI_INTRS);
	sc->sc_status = 0;
	return 1;
}

void
wi_rx_intr(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic_ifp(ic);
	struct wi_frame frmhdr;
	const int fid = CSR_READ_2(sc, WI_RX_FID);

	if (wi_bap_read(sc, fid, 0, &frmhdr, sizeof(frmhdr)) != 0) {
		printf("%s: %s read fid %x failed\n", dvname(sc), "wi_rx_intr", fid);
		ifp->if_stats.ifs_in_errors++;
		return;
	}
	const uint16_t status = le16toh(frmhdr.wi_status);
	if ((status & (WI_STAT_BADCRC | WI_STAT_UNDECR)) && ic->op_mode != OPMODE_MONITOR) {
		ifp->if_stats.ifs_in_errors++;
		return;
	}
	int len = le16toh(frmhdr.wi_dat_len);
	const int off = (int)sizeof(struct wlan_frame);
	if (off + len > MCLBYTES) {
		if (ic->op_mode != OPMODE_MONITOR) {
			ifp->if_stats.ifs_in_errors++;
			return;
		}
		len = 0;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		ifp->if_stats.ifs_in_errors++;
		return;
	}
	if (off + len > (int)MHLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			ifp->if_stats.ifs_in_errors++;
			return;
		}
	}
	memcpy(m->m_data, frmhdr.wi_whdr, (size_t)off);
	if (wi_bap_read(sc, fid, sizeof(frmhdr), m->m_data + off, len) != 0) {
		m_freem(m);
		ifp->if_stats.ifs_in_errors++;
		return;
	}
	m->m_pkthdr.len = m->m_len = off + len;
	m->m_pkthdr.rcvif = ifp;

	if (sc->sc_radiobpf != nullptr) {
		struct wi_rx_radiotap_header *tap = &sc->sc_rxtap;
		tap->wr_rate = (uint8_t)(frmhdr.wi_rx_rate / 5);
		tap->wr_antsignal = frmhdr.wi_rx_signal;
		tap->wr_antnoise = frmhdr.wi_rx_silence;
		const struct radio_channel *c = ic->bss_node ? ic->bss_node->channel : nullptr;
		tap->wr_chan_freq = htole16(c != nullptr && c != any_channel ? c->frequency : 0);
		tap->wr_chan_flags = htole16(c != nullptr && c != any_channel ? c->channel_flags : 0);
		tap->wr_flags = (status & WI_STAT_PCF) ? 0x01 : 0;
		bpf_mtap2(sc->sc_radiobpf, tap, sizeof(*tap), m);
	}
	auto *wh = WLAN_MTOD(m, struct wlan_frame *);
	wh->fc[1] &= (uint8_t)~FC1_WEP;
	if (ic->op_mode == OPMODE_IBSS && (wh->fc[1] & FC1_DIR_MASK) == FC1_DIR_NODS)
		wi_bssid_sync(sc, wh->addr3);

	struct ieee80211_node *ni = ieee80211_find_rxnode(ic, wh);
	ieee80211_input(ifp, m, ni, frmhdr.wi_rx_signal,
	    (uint32_t)le16toh(frmhdr.wi_rx_tstamp0) << 16 | le16toh(frmhdr.wi_rx_tstamp1));
	if (ni != nullptr) {
		ieee80211_rssadapt_input(ic, ni, node_ra(ni), frmhdr.wi_rx_signal);
		ieee80211_release_node(ic, ni);
	} else {
		printf("%s: null node", "wi_rssadapt_input");
	}
}

void
wi_bssid_sync(struct wi_softc *sc, const uint8_t *bssid)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ieee80211_node *ni = ic->bss_node;
	if (ni == nullptr || addr_eq(bssid, ni->bssid))
		return;
	if ((ic_ifp(ic)->if_status_flags & IFFL_PROMISC) &&
	    !ppsratecheck(&sc->sc_last_syn, &sc->sc_false_syns, 10))
		return;
	(void)(*ic->newstate_hook)(ic, S_RUN, -1);
}

void
wi_info_intr(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	struct ifnet *ifp = ic_ifp(ic);
	const int fid = CSR_READ_2(sc, WI_INFO_FID);
	uint16_t ltbuf[2];
	if (wi_bap_read(sc, fid, 0, ltbuf, sizeof(ltbuf)) != 0)
		return;
	const uint16_t length = le16toh(ltbuf[0]);
	switch (le16toh(ltbuf[1])) {
	case WI_INFO_COUNTERS: {
		unsigned n = (uint16_t)(length - 1);
		if (n > WI_NSTATS)
			n = WI_NSTATS;
		for (unsigned i = 0; i < n; i++) {
			uint16_t v = 0;
			if (wi_bap_read(sc, fid, (int)(4 + 2 * i), &v, sizeof(v)) != 0)
				break;
			v = le16toh(v);
			if (v & 0xF000)
				v = (uint16_t)~v;
			sc->sc_stats[i] += v;
		}
		ifp->if_stats.ifs_collisions = (uint64_t)sc->sc_stats[6] + sc->sc_stats[7] +
		    sc->sc_stats[8];
		break;
	}
	case WI_INFO_SCAN_RESULTS:
	case WI_INFO_HOST_SCAN_RESULTS:
		wi_scan_result(sc, fid, length);
		break;
	case WI_INFO_LINK_STAT: {
		uint16_t code = 0;
		if (wi_bap_read(sc, fid, 4, &code, sizeof(code)) != 0)
			break;
		switch (le16toh(code)) {
		case WI_INFO_LINK_STAT_CONNECTED:
			sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
			if (ic->state == S_RUN && ic->op_mode != OPMODE_IBSS)
				break;
			(void)(*ic->newstate_hook)(ic, S_RUN, -1);
			break;
		case WI_INFO_LINK_STAT_AP_CHG:
			(void)(*ic->newstate_hook)(ic, S_RUN, -1);
			break;
		case WI_INFO_LINK_STAT_DISCONNECTED:
		case WI_INFO_LINK_STAT_ASSOC_FAILED:
			if (ic->op_mode == OPMODE_STA)
				(void)(*ic->newstate_hook)(ic, S_INIT, -1);
			break;
		case WI_INFO_LINK_STAT_AP_OOR:
			if (sc->sc_firmware_type == WI_FIRM_SYMBOL && sc->sc_scan_timer > 0) {
				if (wi_cmd(sc, WI_CMD_INQUIRE, WI_INFO_HOST_SCAN_RESULTS, 0, 0) != 0)
					sc->sc_scan_timer = 0;
				break;
			}
			if (ic->op_mode == OPMODE_STA)
				sc->sc_flags |= WI_FLAGS_OUTRANGE;
			break;
		case WI_INFO_LINK_STAT_AP_INR:
			sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
			break;
		}
		break;
	}
	default:
		break;
	}
}

/* ---------------------------------------------------------------- initialisation */

int
wi_chip_reset(struct wi_softc *sc)
{
	if (sc->sc_reset != nullptr)
		(*sc->sc_reset)(sc);
	int error = 0;
	for (int i = 0; i < WI_RESET_TRIES; i++) {
		delay(WI_RESET_PAUSE_US);
		if ((error = wi_cmd(sc, WI_CMD_INI, 0, 0, 0)) == 0)
			break;
	}
	if (error != 0) {
		printf("%s: init failed\n", dvname(sc));
		return error;
	}
	CSR_WRITE_2(sc, WI_INT_EN, 0);
	CSR_WRITE_2(sc, WI_EVENT_ACK, 0xFFFF);
	(void)wi_write_val(sc, WI_RID_SCAN_REQ, 0);
	return 0;
}

namespace {

uint16_t
rate_bits(const struct rate_set *rs, bool basic_only)
{
	uint16_t bits = 0;
	for (int i = 0; i < rs->count; i++) {
		if (basic_only && !(rs->rates[i] & RATE_BASIC))
			continue;
		switch (rs->rates[i] & RATE_VAL) {
		case 2: bits |= 0x1; break;
		case 4: bits |= 0x2; break;
		case 11: bits |= 0x4; break;
		case 22: bits |= 0x8; break;
		}
	}
	return bits;
}

} // namespace

int
wi_ifinit(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	int error = 0;
	const bool wasenabled = sc->sc_enabled;

	if (sc->sc_enabled) {
		wi_ifstop(ifp, 0);
	} else {
		if (sc->sc_enable != nullptr && (error = (*sc->sc_enable)(sc)) != 0) {
			printf("%s: interface not running\n", dvname(sc));
			wi_ifstop(ifp, 0);
			return error;
		}
		sc->sc_enabled = 1;
	}
	const bool keep = sc->sc_firmware_type == WI_FIRM_SYMBOL && wasenabled;
	if (!keep && (error = wi_chip_reset(sc)) != 0)
		goto out;

	ic->flags &= ~F_IBSSON;
	sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
	switch (ic->op_mode) {
	case OPMODE_IBSS:
		(void)wi_write_val(sc, WI_RID_PORTTYPE, sc->sc_ibss_port);
		ic->flags |= F_IBSSON;
		break;
	case OPMODE_STA:
		(void)wi_write_val(sc, WI_RID_PORTTYPE, WI_PORTTYPE_BSS);
		break;
	case OPMODE_AHDEMO:
		(void)wi_write_val(sc, WI_RID_PORTTYPE, WI_PORTTYPE_ADHOC);
		break;
	case OPMODE_HOSTAP:
		(void)wi_write_val(sc, WI_RID_PORTTYPE, WI_PORTTYPE_HOSTAP);
		break;
	case OPMODE_MONITOR:
		if (sc->sc_firmware_type == WI_FIRM_LUCENT)
			(void)wi_write_val(sc, WI_RID_PORTTYPE, WI_PORTTYPE_ADHOC);
		(void)wi_cmd(sc, WI_CMD_MONITOR, 0, 0, 0);
		break;
	}

	(void)wi_write_val(sc, WI_RID_CREATE_IBSS,
	    sc->sc_firmware_type == WI_FIRM_LUCENT && (ic->flags & F_IBSSON) &&
	    ic->desired_ssid_len > 0 ? 1 : 0);
	(void)wi_write_val(sc, WI_RID_MAX_SLEEP, ic->listen_interval);
	(void)wi_rid_write_ssid(sc, WI_RID_DESIRED_SSID, ic->desired_ssid, ic->desired_ssid_len);
	(void)wi_write_val(sc, WI_RID_OWN_CHNL,
	    (uint16_t)ieee80211_chan2ieee(ic, ic->ibss_channel));
	(void)wi_rid_write_ssid(sc, WI_RID_OWN_SSID, ic->desired_ssid, ic->desired_ssid_len);
	if (ifp->if_sadl != nullptr)
		memcpy(ic->own_address, sdl_lladdr(ifp->if_sadl), ADDR_LEN);
	(void)wi_rid_write(sc, WI_RID_MAC_NODE, ic->own_address, ADDR_LEN);
	if (ic->capabilities & C_PMGT)
		(void)wi_write_val(sc, WI_RID_PM_ENABLED, (ic->flags & F_PMGTON) ? 1 : 0);
	(void)wi_write_val(sc, WI_RID_MAX_DATALEN, sc->sc_max_datalen);
	(void)wi_write_val(sc, WI_RID_RTS_THRESH, sc->sc_rts_thresh);
	if (sc->sc_flags & WI_FLAGS_HAS_FRAGTHR)
		(void)wi_write_val(sc, WI_RID_FRAG_THRESH, sc->sc_frag_thresh);
	if (sc->sc_flags & WI_FLAGS_HAS_ATIM)
		(void)wi_write_val(sc, WI_RID_OWN_ATIM_WIN, sc->sc_atim_wind);
	if (sc->sc_flags & WI_FLAGS_HAS_ROAMING)
		(void)wi_write_val(sc, WI_RID_ROAMING_MODE, sc->sc_roaming_mode);
	if (sc->sc_flags & WI_FLAGS_HAS_MOR)
		(void)wi_write_val(sc, WI_RID_MICROWAVE_OVEN, sc->sc_microwave_oven);
	(void)wi_txrate_reset(sc);
	(void)wi_rid_write_ssid(sc, WI_RID_NODENAME, reinterpret_cast<uint8_t *>(sc->sc_nodename),
	    sc->sc_nodelen);

	if (ic->op_mode == OPMODE_HOSTAP && sc->sc_firmware_type == WI_FIRM_INTERSIL) {
		(void)wi_write_val(sc, WI_RID_OWN_BEACON_INT, ic->listen_interval);
		(void)wi_write_val(sc, WI_RID_ENH_SECURITY, 1);
	}
	if (sc->sc_firmware_type == WI_FIRM_INTERSIL) {
		struct rate_set *rs = &ic->mode_rates[MODE_11B];
		(void)wi_write_val(sc, WI_RID_BASIC_RATE, rate_bits(rs, true));
		(void)wi_write_val(sc, WI_RID_SUPPORT_RATE, rate_bits(rs, false));
		(void)wi_write_val(sc, WI_RID_ALT_RETRY_CNT, (uint16_t)sc->sc_alt_retry);
	}

	(void)wi_write_val(sc, WI_RID_PROMISC,
	    (ifp->if_status_flags & IFFL_PROMISC) && ic->op_mode != OPMODE_HOSTAP ? 1 : 0);
	if (ic->capabilities & C_WEP)
		(void)wi_wep_write(sc);
	(void)wi_mcast_write(sc);

	sc->sc_txalloc = sc->sc_txalloced = sc->sc_txqueue = sc->sc_txqueued = 0;
	sc->sc_txstart = sc->sc_txstarted = 0;
	if (!keep) {
		sc->sc_buflen = sc->sc_firmware_type == WI_FIRM_SYMBOL ? WI_TXBUF_LEN_SYMBOL :
		    WI_TXBUF_LEN;
		for (int i = 0; i < WI_NTXBUF; i++) {
			if ((error = wi_fid_alloc(sc, sc->sc_buflen, &sc->sc_txd[i])) != 0) {
				printf("%s: tx buffer allocation failed\n", dvname(sc));
				goto out;
			}
			sc->sc_txalloced++;
		}
	} else {
		sc->sc_txalloced = WI_NTXBUF;
	}

	wi_rssd_init(sc);
	(void)wi_cmd(sc, WI_CMD_ENABLE, 0, 0, 0);
	ifp->if_status_flags |= IFFL_RUNNING;
	ifp->if_status_flags &= (uint16_t)~IFFL_OUTPUT_BUSY;
	ic->state = S_INIT;
	if (ic->op_mode == OPMODE_AHDEMO || ic->op_mode == OPMODE_HOSTAP ||
	    ic->op_mode == OPMODE_MONITOR)
		(void)(*ic->newstate_hook)(ic, S_RUN, -1);

	CSR_WRITE_2(sc, WI_INT_EN, WI_INTRS);

	if (!wasenabled && ic->op_mode == OPMODE_HOSTAP &&
	    sc->sc_firmware_type == WI_FIRM_INTERSIL) {
		(void)wi_cmd(sc, WI_CMD_DISABLE, 0, 0, 0);
		(void)wi_cmd(sc, WI_CMD_ENABLE, 0, 0, 0);
	}

	if (ic->op_mode == OPMODE_STA && sc->sc_firmware_type != WI_FIRM_LUCENT &&
	    ((ic->flags & F_DESBSSID) || (ic->desired_channel != nullptr &&
	    ic->desired_channel != any_channel))) {
		uint8_t join[8];
		memset(join, 0, sizeof(join));
		if (ic->flags & F_DESBSSID)
			memcpy(join, ic->desired_bssid, ADDR_LEN);
		if (ic->desired_channel != nullptr && ic->desired_channel != any_channel)
			join[6] = (uint8_t)ieee80211_chan2ieee(ic, ic->desired_channel);
		(void)wi_rid_write(sc, WI_RID_JOIN_REQ, join, sizeof(join));
	}
	return 0;

out:
	printf("%s: interface not running\n", dvname(sc));
	wi_ifstop(ifp, 0);
	return error;
}

void
wi_ifstop(struct ifnet *ifp, int disable)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!sc->sc_enabled)
		return;
	const int s = splnet();
	(void)(*ic->newstate_hook)(ic, S_INIT, -1);
	while (sc->sc_txcmds > 0) {
		wi_txcmd_settle(sc);
		wi_txcmd_done(sc);
	}
	if (!sc->sc_invalid) {
		CSR_WRITE_2(sc, WI_INT_EN, 0);
		(void)wi_cmd(sc, WI_CMD_DISABLE, 0, 0, 0);
	}
	wi_rssd_reset(sc);
	ifp->if_status_flags &= (uint16_t)~(IFFL_RUNNING | IFFL_OUTPUT_BUSY);
	ifp->if_watchdog_timer = 0;
	sc->sc_tx_timer = 0;
	sc->sc_scan_timer = 0;
	sc->sc_false_syns = 0;
	sc->sc_naps = 0;
	if (disable) {
		if (sc->sc_disable != nullptr)
			(*sc->sc_disable)(sc);
		sc->sc_enabled = 0;
	}
	splx(s);
}

void
wi_ifwatchdog(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	ifp->if_watchdog_timer = 0;
	if (!sc->sc_enabled)
		return;
	if (sc->sc_tx_timer) {
		if (--sc->sc_tx_timer == 0) {
			printf("%s: device timeout\n", dvname(sc));
			ifp->if_stats.ifs_out_errors++;
			(void)wi_ifinit(ifp);
			return;
		}
		ifp->if_watchdog_timer = 1;
	}
	if (sc->sc_scan_timer) {
		if (--sc->sc_scan_timer <= 2 && sc->sc_firmware_type == WI_FIRM_INTERSIL)
			(void)wi_cmd(sc, WI_CMD_INQUIRE, WI_INFO_SCAN_RESULTS, 0, 0);
		if (sc->sc_scan_timer)
			ifp->if_watchdog_timer = 1;
	}
	ieee80211_watchdog(ifp);
}

int
wi_txrate_reset(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	sc->sc_tx_rate = 0;
	int rate = 0;
	if (ic->fixed_rate >= 0 && ic->fixed_rate < ic->mode_rates[MODE_11B].count)
		rate = ic->mode_rates[MODE_11B].rates[ic->fixed_rate];
	return wi_write_txrate(sc, rate);
}

int
wi_wep_write(struct wi_softc *sc)
{
	struct ieee80211com *ic = &sc->sc_ic;
	const bool on = (ic->flags & F_WEPON) != 0;
	int error = 0;
	switch (sc->sc_firmware_type) {
	case WI_FIRM_LUCENT: {
		if ((error = wi_write_val(sc, WI_RID_ENCRYPTION, on ? 1 : 0)) != 0)
			return error;
		if ((error = wi_write_val(sc, WI_RID_TX_CRYPT_KEY_LUCENT,
		    (uint16_t)ic->wep_tx_key)) != 0)
			return error;
		uint8_t keys[WEP_KEYS][16];
		memset(keys, 0, sizeof(keys));
		for (int i = 0; i < WEP_KEYS; i++) {
			int len = ic->wep_keys[i].length;
			if (len < 0)
				len = 0;
			if (len > 14)
				len = 14;
			keys[i][0] = (uint8_t)len;
			memcpy(&keys[i][2], ic->wep_keys[i].material, (size_t)len);
		}
		return wi_rid_write(sc, WI_RID_DEFLT_CRYPT_KEYS_LUCENT, keys, sizeof(keys));
	}
	case WI_FIRM_INTERSIL:
	case WI_FIRM_SYMBOL: {
		uint16_t flags;
		if (on) {
			if (sc->sc_firmware_type == WI_FIRM_INTERSIL && sc->sc_sta_firmware_ver < 802)
				(void)wi_write_val(sc, WI_RID_PROMISC, 1);
			if ((error = wi_write_val(sc, WI_RID_CNFAUTHMODE, sc->sc_cnfauthmode)) != 0)
				return error;
			flags = sc->sc_firmware_type == WI_FIRM_INTERSIL &&
			    ic->op_mode == OPMODE_HOSTAP ? 0x13 : 0x03;
		} else {
			if ((error = wi_write_val(sc, WI_RID_CNFAUTHMODE, 1)) != 0)
				return error;
			flags = 0x90;
		}
		if ((error = wi_write_val(sc, WI_RID_P2_ENCRYPTION, flags)) != 0)
			return error;
		if ((error = wi_write_val(sc, WI_RID_TX_CRYPT_KEY, (uint16_t)ic->wep_tx_key)) != 0)
			return error;
		const int tx = ic->wep_tx_key >= 0 && ic->wep_tx_key < WEP_KEYS ? ic->wep_tx_key : 0;
		const int keylen = ic->wep_keys[tx].length > 5 ? 13 : 5;
		for (int i = 0; i < WEP_KEYS; i++) {
			uint8_t key[13];
			memset(key, 0, sizeof(key));
			int len = ic->wep_keys[i].length;
			if (len < 0)
				len = 0;
			memcpy(key, ic->wep_keys[i].material, (size_t)(len < 13 ? len : 13));
			if ((error = wi_rid_write(sc, WI_RID_DEFLT_CRYPT_KEYS + i, key, keylen)) != 0)
				return error;
		}
		return 0;
	}
	default:
		return 0;
	}
}

int
wi_mcast_write(struct wi_softc *sc)
{
	struct ifnet *ifp = sc_ifp(sc);
	struct ether_common *ec = &sc->sc_ic.ether;
	uint8_t list[16][ETHER_ADDR_LEN];
	int n = 0;
	bool all = (ifp->if_status_flags & IFFL_PROMISC) != 0;
	for (struct ether_multi *enm = list_first(&ec->eth_multi_list); !all && enm != nullptr;
	    enm = list_next(enm, &ether_multi::enm_link)) {
		if (n >= 16 || memcmp(enm->enm_low, enm->enm_high, ETHER_ADDR_LEN) != 0) {
			all = true;
			break;
		}
		memcpy(list[n++], enm->enm_low, ETHER_ADDR_LEN);
	}
	if (all) {
		ifp->if_status_flags |= IFFL_ALLMULTI;
		memset(list, 0, sizeof(list));
		return wi_rid_write(sc, WI_RID_MCAST_LIST, list, sizeof(list));
	}
	ifp->if_status_flags &= (uint16_t)~IFFL_ALLMULTI;
	return wi_rid_write(sc, WI_RID_MCAST_LIST, list, n * ETHER_ADDR_LEN);
}

/* ---------------------------------------------------------------- requests */

namespace {

/* Configuration and information records; other ids name no record of the chip. */
bool
is_record(int type)
{
	return (type & 0xFE00) == 0xFC00;
}

bool
is_key_record(int type)
{
	return type >= WI_RID_DEFLT_CRYPT_KEYS && type <= WI_RID_DEFLT_CRYPT_KEYS + 3;
}

} // namespace

int
wi_cfg_get(struct ifnet *ifp, u_long cmd, void *data)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	auto *ifr = static_cast<struct if_request *>(data);
	void *uaddr = uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value);
	auto *wreq = static_cast<struct wi_req *>(malloc(sizeof(struct wi_req), M_TEMP, M_WAITOK));
	int error = copyin(uaddr, wreq, sizeof(*wreq));
	if (error != 0) {
		free(wreq, M_TEMP);
		return error;
	}
	int len;
	if (wreq->wi_len == 1) {
		free(wreq, M_TEMP);
		return ENOSPC;
	}
	if (wreq->wi_len == 0 || wreq->wi_len > WI_MAX_DATALEN + 1)
		len = sizeof(wreq->wi_val);
	else
		len = (wreq->wi_len - 1) * 2;

	auto cached = [&](uint16_t v) {
		wreq->wi_val[0] = htole16(v);
		len = sizeof(uint16_t);
	};
	auto framework = [&]() {
		free(wreq, M_TEMP);
		return ieee80211_cfgget(ifp, cmd, data);
	};

	switch (wreq->wi_type) {
	case WI_RID_IFACE_STATS:
		if (len < (int)sizeof(sc->sc_stats)) {
			error = ENOSPC;
			break;
		}
		memcpy(wreq->wi_val, sc->sc_stats, sizeof(sc->sc_stats));
		len = sizeof(sc->sc_stats);
		break;
	case WI_RID_ENCRYPTION:
	case WI_RID_TX_RATE:
	case WI_RID_DEFLT_CRYPT_KEYS_LUCENT:
	case WI_RID_TX_CRYPT_KEY_LUCENT:
		return framework();
	case WI_RID_SCAN_RES:
		if (ic->op_mode == OPMODE_HOSTAP)
			return framework();
		if (sc->sc_scan_timer > 0) {
			error = EINPROGRESS;
			break;
		}
		if (len < (int)sizeof(uint32_t)) {
			error = ENOSPC;
			break;
		}
		{
			int n = sc->sc_naps;
			const int room = (len - (int)sizeof(uint32_t)) / (int)sizeof(struct wi_apinfo);
			if (n > room)
				n = room;
			const uint32_t cnt = (uint32_t)n;
			memcpy(wreq->wi_val, &cnt, sizeof(cnt));
			memcpy(reinterpret_cast<uint8_t *>(wreq->wi_val) + sizeof(cnt), sc->sc_aps,
			    sizeof(struct wi_apinfo) * (size_t)n);
			len = (int)sizeof(cnt) + (int)sizeof(struct wi_apinfo) * n;
		}
		break;
	case WI_RID_OWN_ATIM_WIN:
	case WI_RID_MICROWAVE_OVEN:
	case WI_RID_ROAMING_MODE:
	case WI_RID_DBM_ADJUST:
	case WI_RID_FRAG_THRESH: {
		int flag = 0;
		uint16_t val = 0;
		switch (wreq->wi_type) {
		case WI_RID_OWN_ATIM_WIN: flag = WI_FLAGS_HAS_ATIM; val = sc->sc_atim_wind; break;
		case WI_RID_MICROWAVE_OVEN: flag = WI_FLAGS_HAS_MOR; val = sc->sc_microwave_oven; break;
		case WI_RID_ROAMING_MODE: flag = WI_FLAGS_HAS_ROAMING; val = sc->sc_roaming_mode; break;
		case WI_RID_DBM_ADJUST: flag = WI_FLAGS_HAS_DBMADJUST; val = sc->sc_dbm_offset; break;
		default: flag = WI_FLAGS_HAS_FRAGTHR; val = sc->sc_frag_thresh; break;
		}
		if (sc->sc_enabled && (sc->sc_flags & flag))
			error = wi_rid_read(sc, wreq->wi_type, wreq->wi_val, &len);
		else
			cached(val);
		break;
	}
	default:
		if (is_key_record(wreq->wi_type) && !ieee80211_caller_is_suser()) {
			/* Keys are not shown to those who may not set them. */
			memset(wreq->wi_val, 0, sizeof(wreq->wi_val));
			len = sc->sc_ic.wep_keys[wreq->wi_type - WI_RID_DEFLT_CRYPT_KEYS].length > 5 ?
			    13 : 5;
			break;
		}
		if (sc->sc_enabled && is_record(wreq->wi_type)) {
			error = wi_rid_read(sc, wreq->wi_type, wreq->wi_val, &len);
			break;
		}
		switch (wreq->wi_type) {
		case WI_RID_MAX_DATALEN: cached(sc->sc_max_datalen); break;
		case WI_RID_CNFAUTHMODE: cached(sc->sc_cnfauthmode); break;
		case WI_RID_RTS_THRESH: cached(sc->sc_rts_thresh); break;
		case WI_RID_NODENAME:
			if (len < sc->sc_nodelen + 2) {
				error = ENOSPC;
				break;
			}
			len = sc->sc_nodelen + 2;
			wreq->wi_val[0] = htole16((uint16_t)((sc->sc_nodelen + 1) / 2));
			memcpy(&wreq->wi_val[1], sc->sc_nodename, (size_t)sc->sc_nodelen);
			break;
		default:
			return framework();
		}
		break;
	}
	if (error == 0) {
		wreq->wi_len = (uint16_t)((len + 1) / 2 + 1);
		error = copyout(wreq, uaddr, (size_t)(wreq->wi_len + 1) * 2);
	}
	free(wreq, M_TEMP);
	return error;
}

int
wi_cfg_set(struct ifnet *ifp, u_long cmd, void *data)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	auto *ifr = static_cast<struct if_request *>(data);
	void *uaddr = uaddr_ptr((uaddr32_t)ifr->ifr_u.ifru_value);
	auto *wreq = static_cast<struct wi_req *>(malloc(sizeof(struct wi_req), M_TEMP, M_WAITOK));
	int error = copyin(uaddr, wreq, sizeof(*wreq));
	if (error != 0) {
		free(wreq, M_TEMP);
		return error;
	}
	/* The user's length decides how much of the request is read: keep it inside. */
	if (wreq->wi_type == WI_RID_MGMT_XMIT ?
	    (wreq->wi_len == 0 || wreq->wi_len > sizeof(wreq->wi_val)) :
	    (wreq->wi_len == 0 || wreq->wi_len > WI_MAX_DATALEN + 1)) {
		free(wreq, M_TEMP);
		return EINVAL;
	}
	const int len = wreq->wi_len * 2 - 2;
	auto finish = [&](int e) {
		free(wreq, M_TEMP);
		return e;
	};

	switch (wreq->wi_type) {
	case WI_RID_MGMT_XMIT: {
		if (!sc->sc_enabled)
			return finish(ENETDOWN);
		if (ic->mgmt_queue.ifq_count > 5)
			return finish(EAGAIN);
		struct mbuf *m = m_devget(reinterpret_cast<char *>(wreq->wi_val), wreq->wi_len, 0,
		    ifp, nullptr);
		if (m == nullptr)
			return finish(ENOMEM);
		/* Queued frames carry their node here; this one goes to the BSS node. */
		m->m_pkthdr.rcvif = nullptr;
		ifq_enqueue(&ic->mgmt_queue, m);
		return finish(0);
	}
	case WI_RID_SCAN_REQ_USER:
		if (sc->sc_enabled && ic->op_mode != OPMODE_HOSTAP)
			error = wi_scan_start(sc, 0x3FFF, 15);
		return finish(error);
	case WI_RID_NODENAME: {
		const int words = le16toh(wreq->wi_val[0]);
		if (len < words * 2 + 2 || words > 16)
			return finish(ENOSPC);
		if (sc->sc_enabled &&
		    (error = wi_rid_write(sc, wreq->wi_type, wreq->wi_val, len)) != 0)
			return finish(error);
		sc->sc_nodelen = words * 2;
		memcpy(sc->sc_nodename, &wreq->wi_val[1], (size_t)sc->sc_nodelen);
		return finish(0);
	}
	case WI_RID_MICROWAVE_OVEN:
	case WI_RID_OWN_ATIM_WIN:
	case WI_RID_ROAMING_MODE:
	case WI_RID_FRAG_THRESH:
	case WI_RID_MAX_DATALEN:
	case WI_RID_CNFAUTHMODE:
	case WI_RID_RTS_THRESH: {
		int flag = 0;
		uint16_t *slot = nullptr;
		switch (wreq->wi_type) {
		case WI_RID_MICROWAVE_OVEN: flag = WI_FLAGS_HAS_MOR; slot = &sc->sc_microwave_oven; break;
		case WI_RID_OWN_ATIM_WIN: flag = WI_FLAGS_HAS_ATIM; slot = &sc->sc_atim_wind; break;
		case WI_RID_ROAMING_MODE: flag = WI_FLAGS_HAS_ROAMING; slot = &sc->sc_roaming_mode; break;
		case WI_RID_FRAG_THRESH: flag = WI_FLAGS_HAS_FRAGTHR; slot = &sc->sc_frag_thresh; break;
		case WI_RID_MAX_DATALEN: slot = &sc->sc_max_datalen; break;
		case WI_RID_CNFAUTHMODE: slot = &sc->sc_cnfauthmode; break;
		default: slot = &sc->sc_rts_thresh; break;
		}
		if (flag != 0 && !(sc->sc_flags & flag))
			return finish(0);
		const uint16_t v = le16toh(wreq->wi_val[0]);
		if (sc->sc_enabled && (error = wi_write_val(sc, wreq->wi_type, v)) != 0)
			return finish(error);
		*slot = v;
		return finish(0);
	}
	case WI_RID_DBM_ADJUST:
		return finish(ENODEV);
	case WI_RID_TX_RATE: {
		const int v = le16toh(wreq->wi_val[0]);
		if (v == 3) {
			ic->fixed_rate = -1;
		} else {
			const struct rate_set *rs = &ic->mode_rates[MODE_11B];
			int i;
			for (i = 0; i < rs->count && i < 8; i++)
				if (((rs->rates[i] >> 1) & 0x3F) == v)
					break;
			if (i == rs->count || i == 8)
				return finish(EINVAL);
			ic->fixed_rate = i;
		}
		if (sc->sc_enabled)
			error = wi_txrate_reset(sc);
		return finish(error);
	}
	default:
		/* Only records reach the chip: another id could name one of its buffers. */
		if (sc->sc_enabled && is_record(wreq->wi_type) &&
		    (error = wi_rid_write(sc, wreq->wi_type, wreq->wi_val, len)) != 0)
			return finish(error);
		free(wreq, M_TEMP);
		return ieee80211_cfgset(ifp, cmd, data);
	}
}

int
wi_ifioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	auto *ifr = static_cast<struct if_request *>(data);
	if (!(sc->sc_dev.dv_flags & DEV_ACTIVE))
		return ENXIO;
	const int s = splnet();
	int error = 0;
	switch (cmd) {
	case SIOCSIFFLAGS:
		if (ifp->if_status_flags & IFFL_UP) {
			if (sc->sc_enabled)
				(void)wi_write_val(sc, WI_RID_PROMISC,
				    (ifp->if_status_flags & IFFL_PROMISC) &&
				    ic->op_mode != OPMODE_HOSTAP ? 1 : 0);
			else
				error = wi_ifinit(ifp);
		} else if (sc->sc_enabled) {
			wi_ifstop(ifp, 1);
		}
		break;
	case SIOCADDMULTI:
	case SIOCDELMULTI:
		error = cmd == SIOCADDMULTI ? ether_addmulti(ifr, &ic->ether) :
		    ether_delmulti(ifr, &ic->ether);
		if (error == ENETRESET)
			error = (ifp->if_status_flags & IFFL_RUNNING) ? wi_mcast_write(sc) : 0;
		break;
	case SIOCSIFMEDIA:
	case SIOCGIFMEDIA:
		error = ifmedia_ioctl(ifp, data, &ic->media, cmd);
		break;
	case SIOCSIFGENERIC:
		if (!ieee80211_caller_is_suser()) {
			error = EPERM;
			break;
		}
		error = wi_cfg_set(ifp, cmd, data);
		if (error == ENETRESET)
			error = (ifp->if_status_flags & IFFL_RUNNING) ? wi_ifinit(ifp) : 0;
		break;
	case SIOCGIFGENERIC:
		error = wi_cfg_get(ifp, cmd, data);
		break;
	case 0x801669F0:	/* set the desired BSSID */
		if (sc->sc_firmware_type == WI_FIRM_LUCENT) {
			error = ENODEV;
			break;
		}
		[[fallthrough]];
	default:
		error = ieee80211_ioctl(ifp, cmd, data);
		if (error == ENETRESET)
			error = sc->sc_enabled ? wi_ifinit(ifp) : 0;
		break;
	}
	splx(s);
	return error;
}

/* ---------------------------------------------------------------- scanning, media, state */

int
wi_scan_start(struct wi_softc *sc, int chanmask, int txrate)
{
	if (!sc->sc_enabled)
		return ENXIO;
	int error = 0;
	switch (sc->sc_firmware_type) {
	case WI_FIRM_LUCENT:
		(void)wi_cmd(sc, WI_CMD_INQUIRE, WI_INFO_SCAN_RESULTS, 0, 0);
		break;
	case WI_FIRM_INTERSIL: {
		uint16_t req[2] = {htole16((uint16_t)chanmask), htole16((uint16_t)txrate)};
		error = wi_rid_write(sc, WI_RID_SCAN_APS, req, sizeof(req));
		break;
	}
	case WI_FIRM_SYMBOL:
		error = wi_write_val(sc, WI_RID_SYMBOL_DIVERSITY, 0x0082);
		break;
	}
	if (error != 0)
		return error;
	sc_ifp(sc)->if_watchdog_timer = 1;
	sc->sc_scan_timer = 5;
	return 0;
}

void
wi_scan_result(struct wi_softc *sc, int fid, int cnt)
{
	int szbuf, off;
	struct wi_scan_p2_hdr p2;
	memset(&p2, 0, sizeof(p2));
	switch (sc->sc_firmware_type) {
	case WI_FIRM_LUCENT:
		szbuf = WI_LUCENT_SCAN_RES_LEN;
		off = 4;
		break;
	case WI_FIRM_INTERSIL:
		szbuf = WI_PRISM2_SCAN_RES_LEN;
		off = 4 + (int)sizeof(p2);
		if (wi_bap_read(sc, fid, 4, &p2, sizeof(p2)) != 0) {
			sc->sc_scan_timer = 0;
			return;
		}
		break;
	case WI_FIRM_SYMBOL:
		szbuf = WI_SYMBOL_SCAN_RES_LEN;
		off = 4;
		break;
	default:
		printf("%s: wi_scan_result: unknown firmware type %u\n", dvname(sc),
		    (unsigned)sc->sc_firmware_type);
		sc->sc_naps = 0;
		sc->sc_scan_timer = 0;
		return;
	}
	int naps = (cnt * 2 + 2 - off) / szbuf;
	if (naps < 0)
		naps = 0;
	if (naps > WI_MAXAPINFO)
		naps = WI_MAXAPINFO;
	struct wi_scan_res res;
	memset(&res, 0, sizeof(res));
	const int rdlen = szbuf < (int)sizeof(res) ? szbuf : (int)sizeof(res);
	int i;
	for (i = 0; i < naps; i++) {
		if (wi_bap_read(sc, fid, off, &res, rdlen) != 0)
			break;
		off += szbuf;
		struct wi_apinfo *ap = &sc->sc_aps[i];
		memset(ap, 0, sizeof(*ap));
		ap->scanreason = sc->sc_firmware_type == WI_FIRM_INTERSIL ? le16toh(p2.wi_reason) : 0;
		memcpy(ap->bssid, res.wi_bssid, sizeof(ap->bssid));
		ap->channel = le16toh(res.wi_chan);
		ap->signal = le16toh(res.wi_signal);
		ap->noise = le16toh(res.wi_noise);
		ap->quality = ap->signal - ap->noise;
		ap->capinfo = le16toh(res.wi_capinfo);
		ap->interval = le16toh(res.wi_interval);
		ap->rate = le16toh(res.wi_rate);
		ap->namelen = le16toh(res.wi_ssid_len);
		if (ap->namelen > 32)
			ap->namelen = 32;
		memcpy(ap->name, res.wi_ssid, (size_t)ap->namelen);
	}
	sc->sc_naps = i;
	sc->sc_scan_timer = 0;
}

int
wi_mediachange(struct ifnet *ifp)
{
	struct wi_softc *sc = ifp_sc(ifp);
	int error = ieee80211_media_change(ifp);
	if (error == ENETRESET)
		error = sc->sc_enabled ? wi_ifinit(ifp) : 0;
	ifp->if_stats.ifs_baudrate = ifmedia_baudrate(sc->sc_ic.media.im_current ? sc->sc_ic.media.im_current->ime_word : 0);
	return error;
}

void
wi_mediastatus(struct ifnet *ifp, struct if_media_request *req)
{
	struct wi_softc *sc = ifp_sc(ifp);
	struct ieee80211com *ic = &sc->sc_ic;
	if (!sc->sc_enabled) {
		req->imr_active = 0x82;
		req->imr_status = 0;
		return;
	}
	req->imr_status = IFM_AVALID;
	if (ic->state == S_RUN && !(sc->sc_flags & WI_FLAGS_OUTRANGE))
		req->imr_status |= IFM_ACTIVE;
	uint16_t val = 0;
	int rate = 0;
	if (wi_rid_read_exact(sc, WI_RID_CUR_TX_RATE, &val, sizeof(val)) == 0) {
		val = le16toh(val);
		rate = val * 2;
		if (sc->sc_firmware_type == WI_FIRM_LUCENT) {
			if (rate == 10)
				rate = 11;
		} else {
			if (rate == 8)
				rate = 11;
			else if (rate == 16)
				rate = 22;
		}
	}
	int word = 0x80 | ieee80211_rate2media(ic, rate, MODE_11B);
	switch (ic->op_mode) {
	case OPMODE_IBSS: word |= IFM_IEEE80211_ADHOC; break;
	case OPMODE_AHDEMO: word |= IFM_IEEE80211_ADHOC | IFM_FLAG0; break;
	case OPMODE_HOSTAP: word |= IFM_IEEE80211_HOSTAP; break;
	case OPMODE_MONITOR: word |= IFM_IEEE80211_MONITOR; break;
	}
	req->imr_active = word;
}

int
wi_state_change(struct ieee80211com *ic, int nstate, int arg)
{
	struct wi_softc *sc = ic_sc(ic);
	struct ifnet *ifp = ic_ifp(ic);
	struct ieee80211_node *ni = ic->bss_node;

	switch (nstate) {
	case S_INIT:
		if (ic->op_mode != OPMODE_MONITOR)
			callout_stop(&sc->sc_rssadapt_ch);
		ic->flags &= ~F_SIBSS;
		sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
		return (*sc->sc_newstate)(ic, nstate, arg);
	case S_RUN: {
		sc->sc_flags &= ~WI_FLAGS_OUTRANGE;
		uint8_t bssid[ADDR_LEN];
		memset(bssid, 0, sizeof(bssid));
		(void)wi_rid_read_exact(sc, WI_RID_CURRENT_BSSID, bssid, ADDR_LEN);
		uint16_t chan = 0;
		(void)wi_rid_read_exact(sc, WI_RID_CURRENT_CHAN, &chan, sizeof(chan));
		chan = le16toh(chan);
		if (chan == 0 || chan > CHAN_MAX || !chan_isset(ic->channels_active, chan)) {
			/* The firmware went somewhere this interface does not know. */
			printf("%s: current channel %d not usable\n", dvname(sc), chan);
			return EINVAL;
		}
		if (ni == nullptr)
			return EINVAL;
		const bool changed = !addr_eq(ni->bssid, bssid);
		memcpy(ni->bssid, bssid, ADDR_LEN);
		memcpy(ni->mac_address, bssid, ADDR_LEN);
		ni->channel = &ic->channel_table[chan];
		if (changed && sc->sc_false_syns > 0)
			sc->sc_false_syns--;
		if (ic->op_mode == OPMODE_HOSTAP) {
			ni->ssid_len = (uint8_t)ic->desired_ssid_len;
			memcpy(ni->ssid, ic->desired_ssid, (size_t)ic->desired_ssid_len);
			ni->rates = ic->mode_rates[ieee80211_chan2mode(ic, ni->channel)];
			ni->beacon_interval = ic->listen_interval;
			ni->capability_info = CAPINFO_ESS;
			if (ic->flags & F_WEPON)
				ni->capability_info |= CAPINFO_PRIVACY;
		} else {
			struct wi_ssid ssid;
			memset(&ssid, 0, sizeof(ssid));
			(void)wi_rid_read_exact(sc, WI_RID_CURRENT_SSID, &ssid, sizeof(ssid));
			int n = le16toh(ssid.wi_len);
			if (n > 32)
				n = 32;
			ni->ssid_len = (uint8_t)n;
			memcpy(ni->ssid, ssid.wi_ssid, (size_t)n);
			ni->rates = ic->mode_rates[ieee80211_chan2mode(ic, ni->channel)];
		}
		if (ic->op_mode != OPMODE_MONITOR)
			callout_reset(&sc->sc_rssadapt_ch, hz / 10, wi_rssadapt_tick, sc);
		break;
	}
	default:
		break;
	}
	const int link = nstate == S_RUN ? 2 : 1;
	if (ifp->if_stats.ifs_link_state != link) {
		ifp->if_stats.ifs_link_state = link;
		const int s = splnet();
		rt_ifmsg(ifp);
		splx(s);
	}
	ic->state = nstate;
	return 0;
}

void
wi_tim_update(struct ieee80211com *ic, int aid, int set)
{
	struct wi_softc *sc = ic_sc(ic);
	uint16_t v = (uint16_t)(aid & 0x3FFF);
	if (set)
		v |= 0x8000;
	(void)wi_write_val(sc, WI_RID_SET_TIM, v);
}

KERNEL_END
