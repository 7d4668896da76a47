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
#include "kern/hooks.h"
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

// The user program of the sysctl case. s0: its record (sp). Result i of its calls: v0 at
// 0x100 + 8i, a3 after it; the fifth and sixth arguments are the stack words 0x10, 0x14.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl wlan_sysctl_prog\n.globl wlan_sysctl_prog_end\n"
    ".macro SYSW slot\n"
    "	li $2, 202\n syscall\n"
    "	sw $2, (0x100 + 8 * \\slot)($16)\n sw $7, (0x104 + 8 * \\slot)($16)\n"
    ".endm\n"
    "wlan_sysctl_prog:\n"
    "	move $16, $29\n"
    "	sw $0, 0x10($16)\n sw $0, 0x14($16)\n"
    // nodes, no buffer: the room needed
    "	addiu $4, $16, 0x200\n li $5, 10\n li $6, 0\n addiu $7, $16, 0x260\n SYSW 0\n"
    // nodes into a 400-byte buffer
    "	addiu $4, $16, 0x200\n li $5, 10\n addiu $6, $16, 0x300\n addiu $7, $16, 0x264\n"
    "	SYSW 1\n"
    // maxnodecache = -1
    "	addiu $8, $16, 0x268\n sw $8, 0x10($16)\n li $8, 4\n sw $8, 0x14($16)\n"
    "	addiu $4, $16, 0x240\n li $5, 4\n li $6, 0\n li $7, 0\n SYSW 2\n"
    "	sw $0, 0x10($16)\n sw $0, 0x14($16)\n"
    // maxnodecache read back
    "	addiu $4, $16, 0x240\n li $5, 4\n addiu $6, $16, 0x26c\n addiu $7, $16, 0x270\n"
    "	SYSW 3\n"
    "	li $4, 0\n li $2, 1\n syscall\n break\n"				// exit(0)
    "wlan_sysctl_prog_end:\n"
    ".set pop\n");

extern "C" char wlan_sysctl_prog[], wlan_sysctl_prog_end[];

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

// ---- A user process through __sysctl ----

constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 2048;
constexpr int NCALLS = 4;
constexpr int EXPORT = 108;

struct Record {
	uint32_t pad[64];				// 0x10, 0x14: the stack arguments
	struct { uint32_t v0, a3; } r[NCALLS];		// 0x100
	uint32_t pad1[64 - 2 * NCALLS];
	int32_t nodes_name[10];				// 0x200
	uint32_t pad2[6];
	int32_t cache_name[4];				// 0x240
	uint32_t pad3[4];
	uint32_t oldlen0, oldlen1;			// 0x260
	int32_t newval, cacheval;			// 0x268
	uint32_t oldlen2;				// 0x270
	uint32_t pad4[35];
	uint8_t buf[400];				// 0x300
};
static_assert(offsetof(Record, r) == 0x100 && offsetof(Record, nodes_name) == 0x200 &&
    offsetof(Record, cache_name) == 0x240 && offsetof(Record, oldlen0) == 0x260 &&
    offsetof(Record, newval) == 0x268 && offsetof(Record, oldlen2) == 0x270 &&
    offsetof(Record, buf) == 0x300 && sizeof(Record) <= 2048);

struct {
	struct proc *main;
	int setup_error;
	int rec_error;
	Record rec;
} us;
Record us_start_rec;

void
us_exit_seen(struct proc *p, void *)
{
	if (us.main != nullptr && p == us.main)
		us.rec_error = userspace::space_io(p->p_vmspace, URECORD, &us.rec, sizeof us.rec,
		    UIO_READ);
}

void
us_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	const size_t len = (size_t)(wlan_sysctl_prog_end - wlan_sysctl_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UCODE, wlan_sysctl_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, &us_start_rec, sizeof us_start_rec, UIO_WRITE) != 0) {
		us.setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

const struct sysctlnode *
child(const struct sysctlnode *n, const char *name)
{
	for (uint32_t i = 0; n != nullptr && i < n->sysctl_clen; i++)
		if (strcmp(n->sysctl_child[i].sysctl_name, name) == 0)
			return &n->sysctl_child[i];
	return nullptr;
}

// The station in RUN with the access point: "nodes" lists the BSS node (flag 1) and the
// access point's own entry from the scan; "maxnodecache" refuses -1 and keeps 100.
void
wlan_user_sysctl(int *failures)
{
	KT_CHECK_EQ(g_ic->state, S_RUN);
	KT_CHECK_EQ(g_ic->node_count, 2);
	const struct sysctlnode *w = child(child(child(&sysctl_root, "net"), "link"), "ieee80211");
	const struct sysctlnode *nodes = child(w, "nodes"), *cache = child(w, "maxnodecache");
	KT_CHECK(nodes != nullptr && cache != nullptr);
	if (nodes == nullptr || cache == nullptr)
		return;
	memset(&us_start_rec, 0xa5, sizeof us_start_rec);
	const int32_t nn[10] = {CTL_NET, 18, w->sysctl_num, nodes->sysctl_num, 0, 0, 0, 0,
	    EXPORT, 2147483647};
	memcpy(us_start_rec.nodes_name, nn, sizeof nn);
	const int32_t cn[4] = {CTL_NET, 18, w->sysctl_num, cache->sysctl_num};
	memcpy(us_start_rec.cache_name, cn, sizeof cn);
	us_start_rec.oldlen0 = 0;
	us_start_rec.oldlen1 = sizeof us_start_rec.buf;
	us_start_rec.newval = -1;
	us_start_rec.cacheval = 0;
	us_start_rec.oldlen2 = 4;

	/* A sysctl read wires the caller's buffer under the page daemon's limit. */
	const auto wired_max0 = uvmexp.wired_max;
	if (uvmexp.wired_max == 0)
		uvmexp.wired_max = uvmexp.vmpages / 3;
	memset(&us, 0, sizeof us);
	void *const hook = exithook_establish(us_exit_seen, nullptr);
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, us_start, nullptr, nullptr, &m), 0);
	if (m != nullptr) {
		us.main = m;
		for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
			lwpworld::settle();
	}
	exithook_disestablish(hook);
	uvmexp.wired_max = wired_max0;
	KT_CHECK(m != nullptr && m->p_stat == SZOMB);
	KT_CHECK_EQ(us.setup_error, 0);
	KT_CHECK_EQ(us.rec_error, 0);
	if (m == nullptr || m->p_stat != SZOMB)
		return;
	const Record &r = us.rec;
	/* Two nodes and, for the one interface, room for five more. */
	KT_CHECK_EQ(r.r[0].v0, 0u);
	KT_CHECK_EQ(r.r[0].a3, 0u);
	KT_CHECK_EQ(r.oldlen0, (uint32_t)(2 * EXPORT + 5 * EXPORT));
	KT_CHECK_EQ(r.r[1].v0, 0u);
	KT_CHECK_EQ(r.r[1].a3, 0u);
	KT_CHECK_EQ(r.oldlen1, (uint32_t)(2 * EXPORT));
	KT_CHECK_EQ(r.r[2].v0, (uint32_t)EINVAL);
	KT_CHECK_EQ(r.r[2].a3, 1u);
	KT_CHECK_EQ(r.r[3].v0, 0u);
	KT_CHECK_EQ(r.cacheval, 100);
	KT_CHECK_EQ(r.oldlen2, 4u);

	/* The BSS node's record, byte for byte (the sequence numbers checked apart). */
	const uint16_t ifx = ic_ifp(g_ic)->if_table_index;
	uint8_t want[EXPORT] = {};
	want[0] = (uint8_t)ifx;
	want[1] = (uint8_t)(ifx >> 8);
	memcpy(want + 2, kAp, 6);
	memcpy(want + 8, kAp, 6);
	want[14] = CAPINFO_ESS | CAPINFO_PRIVACY;
	want[16] = 1;					/* the BSS node */
	want[20] = 2437 & 0xff;
	want[21] = 2437 >> 8;
	want[22] = CHAN_2GHZ | CHAN_CCK;
	want[24] = kApChan;
	want[26] = 40;					/* rssi */
	want[27] = sizeof kSsid;
	memcpy(want + 28, kSsid, sizeof kSsid);
	want[62] = 0x01;
	want[63] = 0xc0;
	want[68] = 1000 & 0xff;				/* receive stamp */
	want[69] = 1000 >> 8;
	const uint8_t rates[5] = {4, 0x82, 0x84, 0x0b, 0x16};
	memcpy(want + 72, rates, sizeof rates);
	want[88] = 3;					/* 11 Mb/s */
	want[90] = 100;					/* beacon interval */
	uint8_t got[EXPORT];
	memcpy(got, r.buf, EXPORT);
	got[100] = got[101] = got[102] = got[103] = 0;
	for (int i = 0; i < EXPORT; i++)
		if (got[i] != want[i]) {
			printf("  export byte %d: %#x, expected %#x\n", i, got[i], want[i]);
			++*failures;
		}
	const uint16_t txseq = (uint16_t)(r.buf[100] | (r.buf[101] << 8));
	KT_CHECK_EQ(txseq, g_ic->bss_node->tx_seq);
	/* The access point's table entry: the same station, not the BSS node. */
	KT_CHECK_EQ(memcmp(r.buf + EXPORT + 2, kAp, 6), 0);
	KT_CHECK_EQ(r.buf[EXPORT + 16], 0);
	/* Nothing past the two records. */
	bool untouched = true;
	for (size_t i = 2 * EXPORT; i < sizeof r.buf; i++)
		untouched = untouched && r.buf[i] == 0xa5;
	KT_CHECK(untouched);
	KT_CHECK_EQ(g_ic->max_node_cache, 100);
}

const ktest::Case cases[] = {
	{ "wlan_scan_to_run", wlan_scan_to_run },
	{ "wlan_user_sysctl", wlan_user_sysctl },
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
