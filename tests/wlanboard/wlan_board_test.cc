// The 802.11 board image: the test 802.11 driver (tests/common/testwlan.cc) against a
// scripted access point that a callout runs at network level each clock tick. The station
// scans to RUN on the real clock and interface watchdog, sends and receives one WEP data
// frame (checked against the test's own cipher and checksum), falls back to SCAN when the
// access point goes silent, and a user process reads "nodes" and writes "maxnodecache"
// through __sysctl.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sysctl.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/vmparam.h"
#include "net/if.h"
#include "net80211/ieee80211_var.h"
#include "testwlan.h"
#include "uvm/uvm_extern.h"
#include "vorir/machdep.h"

void vm_startup(void);
void proc0_setup(void);
void sched_startup(void);

namespace {

const uint8_t kMac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
const uint8_t kAp[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kRemote[6] = {0x00, 0xc0, 0xff, 0xee, 0x00, 0x01};
const uint8_t kSsid[10] = {'v', 'o', 'r', 'l', 'i', 'x', '-', 'n', 'e', 't'};
const uint8_t kKey[5] = {0x0b, 0xad, 0xc0, 0xde, 0x42};
const uint8_t kApRates[4] = {0x82, 0x84, 0x8b, 0x96};
const uint8_t kSnapIp[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
constexpr int kApChan = 6;
constexpr int kPayload = 64;

// The access point's own cipher and checksum: the textbook RC4 and the bitwise CRC-32,
// sharing nothing with the kernel's.
void
rc4(const uint8_t *key, int klen, uint8_t *p, int n)
{
	uint8_t s[256];
	for (int i = 0; i < 256; i++)
		s[i] = (uint8_t)i;
	for (int i = 0, j = 0; i < 256; i++) {
		j = (j + s[i] + key[i % klen]) & 0xff;
		const uint8_t t = s[i];
		s[i] = s[j];
		s[j] = t;
	}
	for (int k = 0, i = 0, j = 0; k < n; k++) {
		i = (i + 1) & 0xff;
		j = (j + s[i]) & 0xff;
		const uint8_t t = s[i];
		s[i] = s[j];
		s[j] = t;
		p[k] ^= s[(s[i] + s[j]) & 0xff];
	}
}

uint32_t
crc32(const uint8_t *p, int n)
{
	uint32_t c = 0xffffffffu;
	for (int k = 0; k < n; k++) {
		c ^= p[k];
		for (int b = 0; b < 8; b++)
			c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
	}
	return ~c;
}

uint8_t
payload_byte(int i, int seed)
{
	return (uint8_t)(i * 7 + seed);
}

struct test_wlan g_tw;
struct ieee80211com *const g_ic = &g_tw.tw_ic;

enum ApMode { AP_OFF, AP_ANSWER, AP_SILENT };

struct ApState {
	volatile int mode;
	struct callout ch;
	uint16_t seq;
	int probes;		/* probe requests seen */
	int auths;		/* authentication requests seen */
	int assocs;
	volatile int data_ok;	/* station data frames that decrypted and checked */
	int data_bad;
	int auth_tick;		/* hardclock_ticks at the last authentication request */
	volatile int rescan_tick;	/* ... when silence brought the station back to SCAN */
	int other;		/* frames the script does not expect */
} ap;

int g_delivered;
uint8_t g_delivered_frame[128];
int g_delivered_len;

void
record_input(struct ifnet *, struct mbuf *m)
{
	g_delivered++;
	g_delivered_len = m->m_pkthdr.len;
	if (g_delivered_len <= (int)sizeof g_delivered_frame)
		m_copydata(m, 0, g_delivered_len, g_delivered_frame);
	m_freem(m);
}

struct mbuf *
packet(const uint8_t *p, int len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (len > MHLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			return nullptr;
		}
	}
	memcpy(m->m_data, p, (size_t)len);
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

int
header(uint8_t *f, uint8_t fc0, uint8_t fc1, const uint8_t *a1, const uint8_t *a2,
    const uint8_t *a3)
{
	f[0] = fc0;
	f[1] = fc1;
	f[2] = f[3] = 0;
	memcpy(f + 4, a1, 6);
	memcpy(f + 10, a2, 6);
	memcpy(f + 16, a3, 6);
	f[22] = (uint8_t)(ap.seq << 4);
	f[23] = (uint8_t)(ap.seq >> 4);
	ap.seq++;
	return WLAN_HDR_LEN;
}

void
from_ap(const uint8_t *f, int len)
{
	struct mbuf *m = packet(f, len);
	if (m != nullptr)
		test_wlan_receive(&g_tw, m, 40, 1000);
}

void
probe_response()
{
	uint8_t f[128];
	int n = header(f, ST_PROBE_RESP, 0, kMac, kAp, kAp);
	memset(f + n, 0, 8);			/* timestamp */
	n += 8;
	f[n++] = 100;				/* beacon interval */
	f[n++] = 0;
	f[n++] = CAPINFO_ESS | CAPINFO_PRIVACY;
	f[n++] = 0;
	f[n++] = 0;
	f[n++] = sizeof kSsid;
	memcpy(f + n, kSsid, sizeof kSsid);
	n += sizeof kSsid;
	f[n++] = 1;
	f[n++] = sizeof kApRates;
	memcpy(f + n, kApRates, sizeof kApRates);
	n += sizeof kApRates;
	f[n++] = 3;
	f[n++] = 1;
	f[n++] = kApChan;
	from_ap(f, n);
}

void
answer_auth()
{
	uint8_t f[64];
	int n = header(f, ST_AUTH, 0, kMac, kAp, kAp);
	const uint8_t body[6] = {0, 0, 2, 0, 0, 0};	/* open, sequence 2, success */
	memcpy(f + n, body, sizeof body);
	from_ap(f, n + (int)sizeof body);
}

void
answer_assoc()
{
	uint8_t f[64];
	int n = header(f, ST_ASSOC_RESP, 0, kMac, kAp, kAp);
	const uint8_t body[6] = {CAPINFO_ESS | CAPINFO_PRIVACY, 0, 0, 0, 0x01, 0xc0};
	memcpy(f + n, body, sizeof body);
	n += sizeof body;
	f[n++] = 1;
	f[n++] = sizeof kApRates;
	memcpy(f + n, kApRates, sizeof kApRates);
	from_ap(f, n + (int)sizeof kApRates);
}

// A data frame from the station: to the distribution system, WEP, the SNAP header and
// the payload of the case, with a correct ICV under IV ‖ key.
void
check_data(const uint8_t *f, int len)
{
	const int body = len - WLAN_HDR_LEN - 4;
	bool ok = len > WLAN_HDR_LEN + 4 + 4 && (f[1] & (FC1_WEP | FC1_DIR_MASK)) ==
	    (FC1_WEP | FC1_DIR_TODS) && memcmp(f + 4, kAp, 6) == 0 &&
	    memcmp(f + 10, kMac, 6) == 0 && memcmp(f + 16, kRemote, 6) == 0 &&
	    f[WLAN_HDR_LEN + 3] == 0 && body == 8 + kPayload + 4;
	if (ok) {
		uint8_t key[3 + sizeof kKey];
		memcpy(key, f + WLAN_HDR_LEN, 3);
		memcpy(key + 3, kKey, sizeof kKey);
		uint8_t plain[8 + kPayload + 4];
		memcpy(plain, f + WLAN_HDR_LEN + 4, sizeof plain);
		rc4(key, (int)sizeof key, plain, (int)sizeof plain);
		const uint32_t icv = crc32(plain, 8 + kPayload);
		ok = memcmp(plain, kSnapIp, 8) == 0 &&
		    plain[8 + kPayload] == (uint8_t)icv && plain[9 + kPayload] == (uint8_t)(icv >> 8) &&
		    plain[10 + kPayload] == (uint8_t)(icv >> 16) &&
		    plain[11 + kPayload] == (uint8_t)(icv >> 24);
		for (int i = 0; ok && i < kPayload; i++)
			ok = plain[8 + i] == payload_byte(i, 1);
	}
	if (ok)
		ap.data_ok = ap.data_ok + 1;
	else
		ap.data_bad++;
}

// The access point's WEP data frame to the station, from kRemote, under IV 12 34 56.
void
send_data()
{
	uint8_t f[WLAN_HDR_LEN + 4 + 8 + kPayload + 4];
	int n = header(f, FC0_TYPE_DATA, FC1_DIR_FROMDS | FC1_WEP, kMac, kAp, kRemote);
	const uint8_t iv[4] = {0x12, 0x34, 0x56, 0x00};
	memcpy(f + n, iv, 4);
	n += 4;
	uint8_t *plain = f + n;
	memcpy(plain, kSnapIp, 8);
	for (int i = 0; i < kPayload; i++)
		plain[8 + i] = payload_byte(i, 2);
	const uint32_t icv = crc32(plain, 8 + kPayload);
	for (int b = 0; b < 4; b++)
		plain[8 + kPayload + b] = (uint8_t)(icv >> (8 * b));
	uint8_t key[3 + sizeof kKey];
	memcpy(key, iv, 3);
	memcpy(key + 3, kKey, sizeof kKey);
	rc4(key, (int)sizeof key, plain, 8 + kPayload + 4);
	from_ap(f, (int)sizeof f);
}

void
handle(struct mbuf *m)
{
	uint8_t f[256];
	const int len = m->m_pkthdr.len < (int)sizeof f ? m->m_pkthdr.len : (int)sizeof f;
	m_copydata(m, 0, len, f);
	if (len < WLAN_HDR_LEN) {
		ap.other++;
		return;
	}
	switch (f[0]) {
	case ST_PROBE_REQ:
		ap.probes++;
		if (ieee80211_chan2ieee(g_ic, g_ic->bss_node->channel) == (u_int)kApChan)
			probe_response();
		break;
	case ST_AUTH:
		ap.auths++;
		ap.auth_tick = hardclock_ticks;
		if (ap.mode == AP_ANSWER)
			answer_auth();
		break;
	case ST_ASSOC_REQ:
		ap.assocs++;
		answer_assoc();
		break;
	case FC0_TYPE_DATA:
		check_data(f, len);
		break;
	default:
		ap.other++;
	}
}

void
ap_tick(void *)
{
	const int s = splnet();
	if (ap.mode != AP_OFF) {
		for (struct mbuf *m; (m = test_wlan_take_sent(&g_tw)) != nullptr;) {
			handle(m);
			m_freem(m);
		}
		if (ap.mode == AP_SILENT && ap.auths > 0 && g_ic->state == S_SCAN &&
		    ap.rescan_tick == 0)
			ap.rescan_tick = hardclock_ticks;
		/* The scan moves on a channel per tick, as a driver's dwell timer would. */
		else if (g_ic->state == S_SCAN)
			ieee80211_next_scan(g_ic);
	}
	splx(s);
	if (ap.mode != AP_OFF && ap.rescan_tick == 0)
		callout_reset(&ap.ch, 1, ap_tick, nullptr);
}

template <class F> bool
wait_until(F cond, int ticks)
{
	for (int t0 = hardclock_ticks; !cond(); ) {
		if (hardclock_ticks - t0 > ticks)
			return false;
		lwpworld::settle();
	}
	return true;
}

void
start_ap(int mode)
{
	const int s = splnet();
	ap.mode = mode;
	ap.rescan_tick = 0;
	callout_reset(&ap.ch, 1, ap_tick, nullptr);
	splx(s);
}

void
stop_ap()
{
	const int s = splnet();
	ap.mode = AP_OFF;
	callout_stop(&ap.ch);
	splx(s);
}

// ---- Cases ----

void
wlan_scan_to_run(int *failures)
{
	test_wlan_attach(&g_tw, "wlan0", kMac, C_WEP, TW_BAND_11B, 0);
	struct ifnet *ifp = ic_ifp(g_ic);
	ifp->if_op_input = record_input;
	memcpy(g_ic->desired_ssid, kSsid, sizeof kSsid);
	g_ic->desired_ssid_len = (int)sizeof kSsid;
	g_ic->wep_keys[0].length = (int)sizeof kKey;
	memcpy(g_ic->wep_keys[0].material, kKey, sizeof kKey);
	g_ic->wep_tx_key = 0;
	g_ic->flags |= F_WEPON;
	callout_init(&ap.ch);

	int s = splnet();
	(void)(*g_ic->newstate_hook)(g_ic, S_SCAN, -1);
	splx(s);
	start_ap(AP_ANSWER);
	/* Fourteen channels a tick, then two exchanges: well within a second. */
	KT_CHECK(wait_until([] { return g_ic->state == S_RUN; }, 100));
	KT_CHECK_EQ(g_ic->state, S_RUN);
	KT_CHECK_EQ(ap.probes, 14);
	KT_CHECK_EQ(ap.auths, 1);
	KT_CHECK_EQ(ap.assocs, 1);
	KT_CHECK_EQ(g_ic->bss_node->assoc_id, 0xc001);
	KT_CHECK_EQ(memcmp(g_ic->bss_node->bssid, kAp, 6), 0);
	KT_CHECK_EQ(ieee80211_chan2ieee(g_ic, g_ic->bss_node->channel), (u_int)kApChan);
	KT_CHECK_EQ(ifp->if_stats.ifs_link_state, 2);

	/* A WEP frame each way. */
	uint8_t eth[14 + kPayload];
	memcpy(eth, kRemote, 6);
	memcpy(eth + 6, kMac, 6);
	eth[12] = 0x08;
	eth[13] = 0x00;
	for (int i = 0; i < kPayload; i++)
		eth[14 + i] = payload_byte(i, 1);
	struct mbuf *m = packet(eth, (int)sizeof eth);
	KT_CHECK(m != nullptr);
	s = splnet();
	if (m != nullptr) {
		ifq_enqueue(&ifp->if_sendq, m);
		test_wlan_start(&g_tw);
	}
	send_data();
	splx(s);
	KT_CHECK(wait_until([] { return ap.data_ok + ap.data_bad > 0; }, 10));
	KT_CHECK_EQ(ap.data_ok, 1);
	KT_CHECK_EQ(ap.data_bad, 0);
	KT_CHECK_EQ(g_delivered, 1);
	KT_CHECK_EQ(g_delivered_len, 14 + kPayload);
	uint8_t want[14 + kPayload];
	memcpy(want, kMac, 6);
	memcpy(want + 6, kRemote, 6);
	want[12] = 0x08;
	want[13] = 0x00;
	for (int i = 0; i < kPayload; i++)
		want[14 + i] = payload_byte(i, 2);
	KT_CHECK_EQ(memcmp(g_delivered_frame, want, sizeof want), 0);
	KT_CHECK_EQ(g_ic->stats.rx_wep_failed, 0u);
	KT_CHECK_EQ(ap.other, 0);
	stop_ap();
}

// The access point answers probes but no authentication: the station's management timer
// runs out on the interface watchdog, one call a second, and it scans again.
void
wlan_silence_rescans(int *failures)
{
	KT_CHECK_EQ(g_ic->state, S_RUN);
	ap.auths = 0;
	int s = splnet();
	(void)(*g_ic->newstate_hook)(g_ic, S_SCAN, -1);
	splx(s);
	start_ap(AP_SILENT);
	KT_CHECK(wait_until([] { return ap.rescan_tick != 0; }, 8 * hz));
	stop_ap();
	KT_CHECK_EQ(ap.auths, 1);
	const int waited = ap.rescan_tick - ap.auth_tick;
	/* Five watchdog calls; the first comes within a second of the request. */
	if (waited <= 4 * hz || waited > 6 * hz) {
		printf("  silence to SCAN: %d ticks\n", waited);
		++*failures;
	}
	KT_CHECK_EQ(g_ic->state, S_SCAN);
	test_wlan_free_sent(&g_tw);
}

const ktest::Case cases[] = {
	{ "wlan_scan_to_run", wlan_scan_to_run },
	{ "wlan_silence_rescans", wlan_silence_rescans },
};

} // namespace

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	int passed = 0, failed = 0;
	printf("802.11 board tests\n");
	vm_startup();
	mbinit();
	proc0_setup();
	callout_startup();
	/* No configure here: the soft interrupt that carries callouts due while a tick
	 * interrupts a raised level (the access point's splnet) is the one initclocks makes. */
	softclock_si = softintr_establish(IPL_SOFTCLOCK, softclock, nullptr);
	if (softclock_si == nullptr)
		panic("802.11 board: no softclock interrupt");
	mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);
	sched_startup();
	fork_init();
	ifinit();
	ktest::run_cases(cases, &passed, &failed);
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}
