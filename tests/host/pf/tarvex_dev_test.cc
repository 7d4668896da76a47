// The control device: the error table over commands, minors, modes, security level and
// running state; start and stop; the objects; the statistics record; the hook's byte order
// and delayed checksums; tuneables, timeout queues and the timer; the shared helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/select.h"
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "net/pfil.h"
#include "netinet/ip_var.h"
#include "netinet/pktfilter/tarvex.h"

using namespace vx;

namespace {

// Each test gets a fresh pfx::start() and begins with the filter stopped, so a test that needs it
// running calls pfx::enable(true) itself. Globals a test writes by hand, such as securelevel and
// fr_ticks, it also puts back by hand.
class TarvexDev : public ::testing::Test {
protected:
	void SetUp() override { pfx::start(); }
	void TearDown() override { pfx::finish(); }
};

struct Cmd {
	u_long cmd;
	bool write;		/* needs write access */
	bool stopped;		/* served on minor 0 while not running */
};
// The last row is a bare number the gate expects to be refused: on a running device minors 0 to 3
// answer it with EINVAL, unless the security level refuses the call first.
const Cmd kCmds[] = {
	{QZTIOC_ADDRULE, true, false}, {QZTIOC_DELRULE, true, false},
	{QZTIOC_SETFLAGS, true, false}, {QZTIOC_GETFLAGS, false, true},
	{QZTIOC_GETSTATS, false, true}, {QZTIOC_FLUSH, true, false},
	{QZTIOC_ADDRULE_INACTIVE, true, false}, {QZTIOC_DELRULE_INACTIVE, true, false},
	{QZTIOC_SWAPSETS, true, false}, {QZTIOC_INSRULE, true, false},
	{QZTIOC_INSRULE_INACTIVE, true, false}, {QZTIOC_ENABLE, true, true},
	{QZTIOC_SYNC, true, false}, {QZTIOC_ZEROSTATS, true, false},
	{QZTIOC_ZERORULE, true, false}, {QZTIOC_SETLOCK, true, false},
	{QZTIOC_FRAGSTATS, false, false}, {QZTIOC_FUNCLOOKUP, false, false},
	{QZTIOC_TUNEGETNEXT, false, true}, {QZTIOC_TUNEGET, false, true},
	{QZTIOC_TUNESET, true, true}, {QZTIOC_FLUSH6, true, false},
	{QZTIOC_FIONREAD, false, false}, {0xc0047299, false, false},
};

/* The answer the device must give before the command itself runs, or -1 when it runs. */
int
gate(const Cmd &c, int minor, int mode, int level, bool running)
{
	// The order of these checks is the order of precedence. Level 2 with mode 3 on minor 8 is
	// EPERM, not ENXIO, because this test comes first.
	if (level > 1 && (mode & 2) != 0)
		return EPERM;
	if (minor >= 8)
		return ENXIO;
	// A stopped device answers before any write check, so on minor 0 a command marked stopped
	// passes here whatever its mode. Minor 8 has already gone out as ENXIO.
	if (!running)
		return minor != 0 || !c.stopped ? EIO : -1;
	// Minors 4 to 7 can be opened but take no commands, even while running.
	if (minor >= 4)
		return EIO;
	if (minor == 1) {
		/* NAT: add, remove and flush need write access; lock and proxy control run. */
		if (c.cmd == QZTIOC_ADDRULE || c.cmd == QZTIOC_DELRULE || c.cmd == QZTIOC_FLUSH)
			return (mode & 2) == 0 ? EPERM : -1;
		// The write column of kCmds counts on minor 0 only. Here SETLOCK passes with mode 1 too,
		// while on minor 3 the same call is EPERM.
		if (c.cmd == QZTIOC_SETLOCK || c.cmd == QZTIOC_GETSTATS)
			return -1;
		return EINVAL;
	}
	if (minor == 2)
		return c.cmd == QZTIOC_DELRULE || c.cmd == QZTIOC_FLUSH || c.cmd == QZTIOC_FLUSH6 ||
		    c.cmd == QZTIOC_SETLOCK || c.cmd == QZTIOC_GETSTATS ? -1 : EINVAL;
	if (minor == 3) {
		if (c.cmd == QZTIOC_ADDRULE || c.cmd == QZTIOC_DELRULE || c.cmd == QZTIOC_FLUSH ||
		    c.cmd == QZTIOC_SETLOCK)
			return (mode & 2) == 0 ? EPERM : -1;
		return EINVAL;
	}
	if (c.cmd == 0xc0047299)
		return EINVAL;
	// For example, ADDRULE on minor 0 at level 1 gives EPERM with mode 1 and -1 with mode 3.
	if (c.write && (mode & 2) == 0)
		return EPERM;
	return -1;
}

/*
 * Every command on minors 0-8, read-only and read-write, at levels 1 and 2, running or
 * not: the gate answers are exact. Commands that reach their work get a zero argument,
 * which none of them can mistake for a request with effects beyond the checks.
 */
TEST_F(TarvexDev, ErrorTable)
{
	// The stopped pass has to come first: the fixture starts stopped and nothing in the loop stops
	// the filter again.
	for (bool running : {false, true}) {
		if (running) {
			ASSERT_EQ(pfx::enable(true), 0);
		}
		for (const Cmd &c : kCmds) {
			if (c.cmd == QZTIOC_ENABLE || c.cmd == QZTIOC_SWAPSETS)
				continue;	/* their effects are checked below */
			for (int minor = 0; minor <= 8; minor++) {
				// Bit 2 of the mode is write access, so 1 is read-only and 3 is read-write.
				for (int mode : {1, 3}) {
					for (int level : {1, 2}) {
						securelevel = level;
						const int want = gate(c, minor, mode, level, running);
						// Only refusals are compared. A combination that passes the gate is not
						// issued, so no command does its work here and the device state stays the
						// same across the table.
						if (want < 0)
							continue;
						alignas(8) uint8_t arg[64] = {};
						EXPECT_EQ(pfx::ioctl(c.cmd, arg, minor, mode), want)
						    << std::hex << c.cmd << std::dec << " minor " << minor
						    << " mode " << mode << " level " << level << " running " << running;
					}
				}
			}
		}
		// Left at 2, the level would turn later calls with write access into EPERM.
		securelevel = 0;
	}
	EXPECT_EQ(iplopen(makedev(35, 7), 0, 0, nullptr), 0);
	EXPECT_EQ(iplopen(makedev(35, 8), 0, 0, nullptr), ENXIO);
	EXPECT_EQ(iplclose(makedev(35, 8), 0, 0, nullptr), ENXIO);
	// Cut to its low 8 bits, minor 256 would look like minor 0 and open. ENXIO shows that the
	// whole number is compared.
	EXPECT_EQ(iplopen(makedev(35, 0x100), 0, 0, nullptr), ENXIO);	/* minor 256: bit 20 of the number */
	EXPECT_EQ(iplread(makedev(35, 0), nullptr, 0), ENXIO);
	EXPECT_EQ(ipl_cdevsw.d_write(makedev(35, 0), nullptr, 0), ENODEV);
	EXPECT_EQ(ipl_cdevsw.d_mmap(makedev(35, 0), 0, 0), (paddr_t)-1);
	EXPECT_EQ(ipl_cdevsw.d_poll, seltrue);
}

// The refusal depends on how the device was opened, not on the command: the same read succeeds
// with mode 1. The filter stays stopped, which GETFLAGS on minor 0 allows.
TEST_F(TarvexDev, GetflagsAtLevelTwo)
{
	securelevel = 2;
	int v = 0;
	EXPECT_EQ(pfx::ioctl(QZTIOC_GETFLAGS, &v, 0, 3), EPERM);
	EXPECT_EQ(pfx::ioctl(QZTIOC_GETFLAGS, &v, 0, 1), 0);
	securelevel = 0;
}

TEST_F(TarvexDev, StartStop)
{
	auto *st = vxhost::user_new<fr_statsrecord>();
	EXPECT_EQ(pfx::ioctl(QZTIOC_GETSTATS, pfx::obj(st, sizeof(*st), QZTOBJ_STATS)), 0);
	EXPECT_EQ(st->st_running, 0);
	EXPECT_EQ(pfx::ioctl(QZTIOC_SETFLAGS, &st->st_zero, 2), EIO);	/* minor 2, not running */

	// With the value 3, starting is expected to set ipforwarding to 1 and stopping to set it back
	// to 0. Both are checked below.
	fr_control_forwarding = 3;
	ASSERT_EQ(pfx::enable(true), 0);
	EXPECT_EQ(fr_running, 1);
	EXPECT_EQ(fr_checkp, fr_check);
	EXPECT_EQ(ipforwarding, 1);
	EXPECT_NE(fr_slowtimer_ch.c_flags & CALLOUT_PENDING, 0u);
	/* A second enable answers 0 and starts nothing again. */
	ASSERT_EQ(pfx::enable(true), 0);
	// The comparison takes the whole console text, so earlier output has to go first.
	vxhost::console_clear();
	EXPECT_EQ(iplattach(), EBUSY);
	EXPECT_EQ(vxhost::console(), "Tarvex: already initialized\n");

	ASSERT_EQ(pfx::enable(false), 0);
	// A stopped filter reads -1, while one that was never started reads 0. Code that tests for
	// running must therefore not treat every nonzero value as true.
	EXPECT_EQ(fr_running, -1);
	EXPECT_EQ(fr_checkp, nullptr);
	EXPECT_EQ(ipforwarding, 0);
	EXPECT_EQ(fr_slowtimer_ch.c_flags & CALLOUT_PENDING, 0u);
	/* Stopping again: the hooks are gone. */
	int off = 0;
	EXPECT_EQ(pfx::ioctl(QZTIOC_ENABLE, &off), ENOENT);
	/* And enabled again from -1. */
	ASSERT_EQ(pfx::enable(true), 0);
	EXPECT_EQ(fr_running, 1);
	fr_control_forwarding = 0;
}

// With both the IPv4 and the IPv6 head gone, there is nothing to hook into and the start must
// fail.
TEST_F(TarvexDev, NoHeadNoStart)
{
	ASSERT_EQ(pfil_head_unregister(&inet_pfil_hook), 0);
	// The IPv6 head is looked up before it is unregistered, because the pointer is needed to
	// register it again at the end.
	struct pfil_head *h6 = pfil_head_get(PFIL_KIND_AF, AF_INET6);
	ASSERT_EQ(pfil_head_unregister(h6), 0);
	vxhost::console_clear();
	EXPECT_EQ(pfx::enable(true), ENODEV);
	EXPECT_NE(vxhost::console().find("pfil_head_get failed\n"), std::string::npos);
	// Both 0 and -1 count as not running.
	EXPECT_LE(fr_running, 0);
	ASSERT_EQ(pfil_head_register(&inet_pfil_hook), 0);
	ASSERT_EQ(pfil_head_register(h6), 0);
}

TEST_F(TarvexDev, ObjectsAndSwaps)
{
	ASSERT_EQ(pfx::enable(true), 0);
	auto *st = vxhost::user_new<fr_statsrecord>();
	// The statistics object must match in size and type: 441 bytes is refused where 440 is taken,
	// and so is the right size under the wrong type.
	EXPECT_EQ(pfx::ioctl(QZTIOC_GETSTATS, pfx::obj(st, 441, QZTOBJ_STATS)), EINVAL);
	EXPECT_EQ(pfx::ioctl(QZTIOC_GETSTATS, pfx::obj(st, 440, QZTOBJ_RULE)), EINVAL);
	EXPECT_EQ(pfx::ioctl(QZTIOC_GETSTATS, pfx::obj(st, 440, QZTOBJ_STATS)), 0);
	// Object and caller agree on type 14 here, so it is the type number itself that is refused.
	EXPECT_EQ(fr_inobj(pfx::obj(st, 440, 14), st, 14), EINVAL);

	/* A rule object may be longer than the record: exactly the record is read. */
	pfx::Rule *r = pfx::rule(FR_PASS | FR_INQUE);
	auto *big = static_cast<uint8_t *>(vxhost::user_low(sizeof(fr_rule) + 100));
	::memcpy(big, &r->r, sizeof(r->r));
	::memset(big + sizeof(fr_rule), 0xee, 100);
	fr_rule k;
	EXPECT_EQ(fr_inobj(pfx::obj(big, sizeof(fr_rule) + 100, QZTOBJ_RULE), &k, QZTOBJ_RULE), 0);
	EXPECT_EQ(::memcmp(&k, big, sizeof(k)), 0);
	// For a rule the record size is a minimum: 100 bytes more was accepted above, one byte less is
	// not.
	EXPECT_EQ(fr_inobj(pfx::obj(big, sizeof(fr_rule) - 1, QZTOBJ_RULE), &k, QZTOBJ_RULE), EINVAL);
	EXPECT_EQ(fr_inobjsz(pfx::obj(big, 500, QZTOBJ_RULE), &k, QZTOBJ_STATS, 500), EINVAL);
	// Size and type are right this time, so only the copy itself can fail, and it must come back
	// as EFAULT.
	vxhost::set_user_fault(big, big + 1);
	EXPECT_EQ(fr_inobj(pfx::obj(big, sizeof(fr_rule), QZTOBJ_RULE), &k, QZTOBJ_RULE), EFAULT);
	vxhost::clear_user_fault();

	// The 7 is ignored on input. Each swap writes back the set that was active before it: first 0,
	// then 1, which leaves set 0 active again.
	int v = 7;
	EXPECT_EQ(pfx::ioctl(QZTIOC_SWAPSETS, &v), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(pfx::ioctl(QZTIOC_SWAPSETS, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(fr_active, 0);

	auto *fn = vxhost::user_new<fr_funcrecord>();
	::strcpy(fn->fn_name, "anything");
	EXPECT_EQ(pfx::ioctl(QZTIOC_FUNCLOOKUP, fn), ESRCH);
	v = 5;
	EXPECT_EQ(pfx::ioctl(QZTIOC_FIONREAD, &v, 0, 1), 0);
	EXPECT_EQ(v, 5);
	v = 1;
	EXPECT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &v), 0);
	// One command sets all four locks, each to 1.
	EXPECT_EQ(fr_nat_lock + fr_state_lock + fr_auth_lock + fr_frag_lock, 4);
	v = 0;
	EXPECT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &v), 0);
}

/* The record, field by field, from known counters; addresses only for the super-user. */
TEST_F(TarvexDev, StatisticsGoldenAndZero)
{
	ASSERT_EQ(pfx::enable(true), 0);
	pfx::Rule *r = pfx::rule(FR_PASS | FR_INQUE);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	// Every counter gets a different value, so two fields in each other's place would show.
	frstats[0].fs[0] = 11;
	frstats[1].fs[25] = 7;
	fr_frouteok[1] = 3;
	fr_ticks = 42;
	auto *st = vxhost::user_new<fr_statsrecord>();
	ASSERT_EQ(pfx::ioctl(QZTIOC_GETSTATS, pfx::obj(st, 440, QZTOBJ_STATS)), 0);
	const auto *w = reinterpret_cast<const uint32_t *>(st);
	EXPECT_EQ(w[0], 11u);
	// The record is read as 32-bit words. The second counter block starts at word 26, so its
	// fs[25] is word 51, just before the rule pointers at byte 208.
	EXPECT_EQ(w[26 + 25], 7u);
	EXPECT_EQ(w[208 / 4], (uint32_t)(uintptr_t)tarvex[0][0]);
	// Without this, the zero seen by an ordinary user below could simply mean that no rule was
	// loaded.
	EXPECT_NE(w[208 / 4], 0u);
	EXPECT_EQ(w[344 / 4], 3u);
	EXPECT_EQ(w[348 / 4], 42u);
	EXPECT_EQ(w[388 / 4], 0x08000002u);
	EXPECT_EQ(w[392 / 4], 0u);
	EXPECT_EQ(w[396 / 4], 1u);
	EXPECT_EQ(w[400 / 4], 0u);
	EXPECT_EQ(w[404 / 4], 264u);
	EXPECT_STREQ(reinterpret_cast<const char *>(st) + 408, "Tarvex: v4.1.8");

	vxhost::set_superuser(false);
	ASSERT_EQ(pfx::ioctl(QZTIOC_GETSTATS, pfx::obj(st, 440, QZTOBJ_STATS)), 0);
	EXPECT_EQ(w[208 / 4], 0u);
	vxhost::set_superuser(true);

	/* A zero command whose copy faults leaves the counters; a good one clears them. */
	auto *arg = vxhost::user_new<uint32_t>();
	// ZEROSTATS takes the 32-bit user address of the destination itself, not an object descriptor
	// as GETSTATS does.
	auto *dst = vxhost::user_new<fr_statsrecord>();
	*arg = vxhost::uaddr(dst);
	vxhost::set_user_fault(dst, reinterpret_cast<char *>(dst) + 1);
	EXPECT_EQ(pfx::ioctl(QZTIOC_ZEROSTATS, arg), EFAULT);
	vxhost::clear_user_fault();
	// The copy out has to come before the clearing. The other way round, a faulting destination
	// would lose the counts for good.
	EXPECT_EQ(frstats[0].fs[0], 11u);
	EXPECT_EQ(pfx::ioctl(QZTIOC_ZEROSTATS, arg), 0);
	EXPECT_EQ(dst->st_in.fs[0], 11u);
	EXPECT_EQ(frstats[0].fs[0], 0u);
	EXPECT_EQ(frstats[1].fs[25], 0u);
	fr_ticks = 0;
}

/* Outbound through the real head: byte order restored, delayed sums done, header re-read. */
TEST_F(TarvexDev, HookByteOrderAndDelayedSum)
{
	ASSERT_EQ(pfx::enable(true), 0);
	auto b = pfx::udp4(0x0a000001, 0x0a000063, 1000, 53, 30);
	const auto good = b;
	/* The UDP sum left to the hardware: the field holds the pseudo-header sum. */
	uint32_t ps = 17 + 38 + 0x0a00 + 0x0001 + 0x0a00 + 0x0063;
	// The terms are protocol 17, UDP length 38 (8 of header and 30 of data) and the two address
	// halves of each side. They add up to 0x149b, so there is no carry to fold, and bytes 26 and
	// 27 become 0x14 and 0x9b.
	ps = (ps & 0xffff) + (ps >> 16);
	b[26] = (uint8_t)(ps >> 8);
	b[27] = (uint8_t)ps;
	struct mbuf *m = inetfx::chain(b, {20});
	m->m_pkthdr.csum_flags = M_CSUM_UDPv4;
	// The checksum field lies 6 bytes into the UDP header, which is byte 26 of the packet after a
	// 20-byte IP header.
	m->m_pkthdr.csum_data = 6;
	ASSERT_EQ(pfil_run_hooks(&inet_pfil_hook, &m, &pfx::ifs[0].ifp, PFILF_OUT), 0);
	ASSERT_NE(m, nullptr);
	// The flag must be gone once the sum is done in software, or the sum would be done again
	// further down.
	EXPECT_EQ(m->m_pkthdr.csum_flags & (M_CSUM_TCPv4 | M_CSUM_UDPv4), 0);
	// Comparing every byte covers the finished UDP sum and the IP header's byte order at once.
	EXPECT_EQ(inetfx::bytes(m), good);
	m_freem(m);
	EXPECT_EQ(frstats[1].fs[FRS_PASSED], 1u);
	EXPECT_EQ(frstats[1].fs[FRS_NOMATCH], 1u);
}

TEST_F(TarvexDev, TuneablesEnumeration)
{
	// The three tables run in parallel by index, and the walk must return the entries in exactly
	// this order.
	static const char *names[37] = {"fr_flags", "fr_active", "fr_control_forwarding",
	    "fr_update_ipid", "fr_chksrc", "fr_pass", "fr_tcpidletimeout", "fr_tcpclosewait",
	    "fr_tcplastack", "fr_tcptimeout", "fr_tcpclosed", "fr_tcphalfclosed", "fr_udptimeout",
	    "fr_udpacktimeout", "fr_icmptimeout", "fr_icmpacktimeout", "fr_iptimeout",
	    "fr_statemax", "fr_statesize", "fr_state_lock", "fr_state_maxbucket",
	    "fr_state_maxbucket_reset", "ipstate_logging", "fr_nat_lock", "qzt_nattable_sz",
	    "qzt_nattable_max", "qzt_natrules_sz", "qzt_rdrrules_sz", "qzt_hostmap_sz",
	    "fr_nat_maxbucket", "fr_nat_maxbucket_reset", "nat_logging", "fr_defnatage",
	    "fr_defnatipage", "fr_defnaticmpage", "ipfr_size", "fr_ipfrttl"};
	static const uint32_t defaults[37] = {0, 0, 0, 0, 0, 134217730, 864000, 480, 480, 480, 120,
	    14400, 240, 24, 120, 12, 120, 4013, 5737, 0, 0, 1, 0, 0, 2047, 30000, 127, 127, 2047,
	    0, 1, 0, 1200, 120, 6, 257, 120};
	// TuneablesSet shows what the flags do: 1 (fr_active) is refused with EPERM, 2 (fr_tcptimeout)
	// can be set only while stopped, and 0 (fr_statemax) can also be set while running.
	static const uint32_t flags[37] = {0, 1, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 1,
	    2, 2, 0, 1, 2, 0, 2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2};
	uint8_t extra_val = 9;
	qzttuneable extra{&extra_val, "proxy_knob", 0, 200, 1, 0, nullptr};
	ASSERT_EQ(fr_addqzttune(&extra), 0);
	// The clash is on the name alone; the variable behind it is a different one.
	qzttuneable dup{&extra_val, "fr_pass", 0, 1, 1, 0, nullptr};
	EXPECT_EQ(fr_addqzttune(&dup), EEXIST);

	auto *rec = vxhost::user_new<qzt_tunerecord>();
	::memset(rec, 0, sizeof(*rec));
	std::vector<std::string> seen;
	// The limit of 40 keeps a walk that never ends from hanging the test. 38 entries and the
	// closing call need 39 rounds.
	for (int i = 0; i < 40; i++) {
		// The cookie left in the record by one call is the input of the next. A zero cookie starts
		// the walk, and a zero coming back ends it.
		ASSERT_EQ(pfx::ioctl(QZTIOC_TUNEGETNEXT, pfx::obj(rec, 104, QZTOBJ_TUNE), 0, 1), 0);
		if (rec->tr_cookie == 0)
			break;
		seen.push_back(rec->tr_name);
		const size_t k = seen.size() - 1;
		if (k < 37) {
			EXPECT_STREQ(rec->tr_name, names[k]);
			EXPECT_EQ(rec->tr_value, defaults[k]) << names[k];
			EXPECT_EQ(rec->tr_flags, flags[k]) << names[k];
			EXPECT_EQ(rec->tr_size, 4u);
		}
	}
	ASSERT_EQ(seen.size(), 38u);
	EXPECT_EQ(seen[37], "proxy_knob");
	// The closing call returned only a zero cookie and left the last entry's value and size in the
	// record.
	EXPECT_EQ(rec->tr_value, 9u);
	EXPECT_EQ(rec->tr_size, 1u);
	/* A cookie nobody handed out names nothing, whatever it points at. */
	rec->tr_cookie = 0x12345678;
	EXPECT_EQ(pfx::ioctl(QZTIOC_TUNEGETNEXT, pfx::obj(rec, 104, QZTOBJ_TUNE), 0, 1), 0);
	EXPECT_EQ(rec->tr_cookie, 0u);
	// The call before has overwritten the cookie with 0, so it is set again. GETNEXT ends quietly
	// on an unknown cookie, while TUNEGET answers ESRCH.
	rec->tr_cookie = 0x12345678;
	EXPECT_EQ(pfx::ioctl(QZTIOC_TUNEGET, pfx::obj(rec, 104, QZTOBJ_TUNE), 0, 1), ESRCH);
	EXPECT_EQ(fr_delqzttune(&extra), 0);
	EXPECT_EQ(fr_delqzttune(&extra), ESRCH);
}

TEST_F(TarvexDev, TuneablesSet)
{
	auto *rec = vxhost::user_new<qzt_tunerecord>();
	// Clearing the whole record also zeroes the cookie, so the entry is looked up by name.
	auto set = [&](const char *name, uint32_t v) {
		::memset(rec, 0, sizeof(*rec));
		::strcpy(rec->tr_name, name);
		rec->tr_value = v;
		return pfx::ioctl(QZTIOC_TUNESET, pfx::obj(rec, 104, QZTOBJ_TUNE));
	};
	EXPECT_EQ(set("fr_pass", 0x08000001), 0);
	// After a successful set the record holds the previous value: 134217730 is 0x08000002.
	EXPECT_EQ(rec->tr_value, 134217730u);
	EXPECT_EQ(fr_pass, 0x08000001u);
	fr_pass = 0x08000002;
	EXPECT_EQ(set("fr_chksrc", 2), EINVAL);
	// Even writing the value it already has is refused.
	EXPECT_EQ(set("fr_active", 0), EPERM);
	EXPECT_EQ(set("fr_active", 1), EPERM);
	EXPECT_EQ(set("nosuch", 1), ESRCH);
	EXPECT_EQ(set("", 1), ESRCH);
	EXPECT_EQ(set("fr_tcptimeout", 100), 0);
	ASSERT_EQ(pfx::enable(true), 0);
	EXPECT_EQ(set("fr_tcptimeout", 480), EBUSY);
	EXPECT_EQ(fr_tcptimeout, 100u);
	EXPECT_EQ(set("fr_statemax", 5000), 0);
	EXPECT_EQ(rec->tr_value, 4013u);
	// Restored directly, since the filter is still running and the device would refuse
	// fr_tcptimeout with EBUSY.
	fr_statemax = 4013;
	fr_tcptimeout = 480;
	/* The name's last byte is forced to 0 on input. */
	::memset(rec, 'x', sizeof(*rec));
	// A nonzero cookie would be used for the lookup in place of the name, which is what this call
	// is about.
	rec->tr_cookie = 0;
	EXPECT_EQ(pfx::ioctl(QZTIOC_TUNEGET, pfx::obj(rec, 104, QZTOBJ_TUNE), 0, 1), ESRCH);
}

TEST_F(TarvexDev, TimeoutQueues)
{
	fr_timeoutqueue *list = nullptr;
	const uint32_t before = fr_userifqs;
	fr_timeoutqueue *q = fr_addtimeoutqueue(&list, 60);
	ASSERT_NE(q, nullptr);
	// Asking for the same time again returns the same queue with one more reference. The queue
	// keeps twice the number given: 60 becomes 120.
	EXPECT_EQ(fr_addtimeoutqueue(&list, 60), q);
	EXPECT_EQ(q->ifq_ttl, 120u);
	EXPECT_EQ(q->ifq_ref, 2);
	fr_timeoutqueue *q2 = fr_addtimeoutqueue(&list, 30);
	EXPECT_EQ(list, q2);
	// New queues go in at the head, and ifq_pnext points at whatever link leads to the queue, here
	// q2's next field.
	EXPECT_EQ(q->ifq_pnext, &q2->ifq_next);
	EXPECT_EQ(fr_userifqs, before + 2);

	fr_tqentry e[3] = {};
	fr_ticks = 10;
	for (auto &x : e)
		fr_queueappend(&x, q, &x);
	// Two references from the adds and one for each of the three entries.
	EXPECT_EQ(q->ifq_ref, 5);
	EXPECT_EQ(e[0].tqe_die, 130u);
	EXPECT_EQ(q->ifq_head, &e[0]);
	fr_ticks = 20;
	fr_queueback(&e[0]);
	EXPECT_EQ(q->ifq_head, &e[1]);
	// Moving an entry to the back renews its expiry: 20 + 120 = 140.
	EXPECT_EQ(e[0].tqe_die, 140u);
	EXPECT_EQ(q->ifq_tail, &e[0].tqe_next);
	fr_queuefront(&e[0]);
	EXPECT_EQ(q->ifq_head, &e[0]);
	EXPECT_EQ(e[0].tqe_die, 140u);
	fr_movequeue(&e[1], q, q2);
	EXPECT_EQ(q2->ifq_head, &e[1]);
	// The expiry follows the new queue's own time: 20 + 60 = 80. The entry's reference moves too,
	// so q drops to 4 and q2 rises to 2.
	EXPECT_EQ(e[1].tqe_die, 80u);
	EXPECT_EQ(q->ifq_ref, 4);
	EXPECT_EQ(q2->ifq_ref, 2);
	for (auto &x : e)
		fr_deletequeueentry(&x);
	EXPECT_EQ(q->ifq_head, nullptr);
	// An empty queue's tail points back at its own head, so an append needs no special case.
	EXPECT_EQ(q->ifq_tail, &q->ifq_head);
	// The entries have given up their references, leaving the two from the adds. This drops one
	// and returns the one that remains.
	EXPECT_EQ(fr_deletetimeoutqueue(q), 1);
	/* Still referenced: left alone, and said so. */
	vxhost::console_clear();
	fr_freetimeoutqueue(q);
	EXPECT_NE(vxhost::console().find("flags 0x1 ttl 120 ref 1\n"), std::string::npos);
	EXPECT_EQ(fr_deletetimeoutqueue(q), 0);
	// Releasing the last reference adds a bit to the 0x1 seen in the message above. Only now does
	// the free below really unlink the queue.
	EXPECT_EQ(q->ifq_flags, 3u);
	fr_freetimeoutqueue(q);
	EXPECT_EQ(q2->ifq_next, nullptr);
	EXPECT_EQ(fr_deletetimeoutqueue(q2), 0);
	fr_freetimeoutqueue(q2);
	EXPECT_EQ(list, nullptr);
	EXPECT_EQ(fr_userifqs, before);
	fr_ticks = 0;
}

TEST_F(TarvexDev, TimerRunsOnlyWhileRunning)
{
	ASSERT_EQ(pfx::enable(true), 0);
	EXPECT_EQ(fr_slowtimer_ch.c_func, fr_slowtimer);
	const uint32_t t0 = fr_ticks;
	// Called by hand, the timer counts one tick and arms itself again.
	fr_slowtimer(nullptr);
	EXPECT_EQ(fr_ticks, t0 + 1);
	EXPECT_NE(fr_slowtimer_ch.c_flags & CALLOUT_PENDING, 0u);
	ASSERT_EQ(pfx::enable(false), 0);
	EXPECT_EQ(fr_slowtimer_ch.c_flags & CALLOUT_PENDING, 0u);
	fr_slowtimer(nullptr);	/* a run already under way when it stopped */
	EXPECT_EQ(fr_slowtimer_ch.c_flags & CALLOUT_PENDING, 0u);
	fr_ticks = 0;
}

// A plain TEST: no fixture starts the filter, so the helpers run on their arguments and whatever
// the test sets up itself.
TEST(TarvexHelpers, Table)
{
	EXPECT_EQ(count4bits(htonl(0xffffff00)), 24);
	// A mask with a gap has no prefix length and gives -1. Masks are passed in network order.
	EXPECT_EQ(count4bits(htonl(0xff00ff00)), -1);
	EXPECT_EQ(count4bits(0), 0);
	EXPECT_EQ(count4bits(0xffffffff), 32);
	char data[] = "abcdef";
	// The lengths of both strings are passed in, and neither relies on a terminating zero. A
	// needle longer than the data finds nothing.
	EXPECT_EQ(memstr("cde", data, 3, 6), data + 2);
	EXPECT_EQ(memstr("abcdefg", data, 7, 6), nullptr);
	EXPECT_EQ(memstr("ef", data, 2, 6), data + 4);
	uint32_t a, mk;
	EXPECT_EQ(fr_ifpfillv4addr(7, htonl(0x0a010203), htonl(0xffff0000), &a, &mk), 0);
	EXPECT_EQ(a, htonl(0x0a010000));
	EXPECT_EQ(mk, htonl(0xffff0000));
	// Type 4 gives the same masked address as type 7 but a full host mask.
	EXPECT_EQ(fr_ifpfillv4addr(4, htonl(0x0a010203), htonl(0xffff0000), &a, &mk), 0);
	EXPECT_EQ(a, htonl(0x0a010000));
	EXPECT_EQ(mk, 0xffffffffu);
	EXPECT_EQ(fr_ifpfillv4addr(7, htonl(0x0a010203), htonl(0xffff0000), &a, nullptr), -1);
	for (int t = 0; t < 20; t++) {
		// These are the ICMP messages that report an error: unreachable, source quench, redirect,
		// time exceeded and parameter problem.
		EXPECT_EQ(fr_icmp4errortype(t), t == 3 || t == 4 || t == 5 || t == 11 || t == 12) << t;
	}
	EXPECT_EQ(ip_lookup_ioctl(nullptr, 0, 0), EIO);
	// An echo request, type 8, is answered by an echo reply, type 0.
	icmpreplytype4[8] = 0;
	fr_icmpquery q{8, 0x1234};
	uint8_t reply[8] = {0, 0, 0, 0};
	::memcpy(reply + 4, &q.iq_id, 2);
	EXPECT_EQ(fr_matchicmpqueryreply(4, &q, reply, 1), 1);
	// One flipped bit in the identifier is enough to reject the reply.
	reply[4] ^= 1;
	EXPECT_EQ(fr_matchicmpqueryreply(4, &q, reply, 1), 0);
	uint8_t again[8] = {8};
	// With the last argument 0 the packet is compared with the query's own type. Its identifier is
	// 0, not 0x1234, and it still matches.
	EXPECT_EQ(fr_matchicmpqueryreply(4, &q, again, 0), 1);
	EXPECT_EQ(fr_matchicmpqueryreply(5, &q, again, 0), 0);
}

TEST_F(TarvexDev, InterfaceAddresses)
{
	uint32_t a, mk;
	/* tx1 is 10.1.0.1/24. */
	EXPECT_EQ(fr_ifpaddr(4, 7, &pfx::ifs[1].ifp, &a, &mk), 0);
	EXPECT_EQ(a, htonl(0x0a010000));
	EXPECT_EQ(mk, htonl(0xffffff00));
	// Type 1 is the interface's own address with a host mask, and type 5 below is the broadcast
	// address, 10.1.0.255.
	EXPECT_EQ(fr_ifpaddr(4, 1, &pfx::ifs[1].ifp, &a, &mk), 0);
	EXPECT_EQ(a, htonl(0x0a010001));
	EXPECT_EQ(mk, 0xffffffffu);
	EXPECT_EQ(fr_ifpaddr(4, 5, &pfx::ifs[1].ifp, &a, &mk), 0);
	EXPECT_EQ(a, htonl(0x0a0100ff));
	EXPECT_EQ(fr_ifpaddr(4, 1, nullptr, &a, &mk), -1);
	EXPECT_EQ(fr_ifpaddr(4, 1, FR_NOIF, &a, &mk), -1);
	uint32_t a6[4], m6[4];
	EXPECT_EQ(fr_ifpaddr(6, 1, &pfx::ifs[1].ifp, a6, m6), -1);
	// These three names stand for no particular interface and give null, which callers must keep
	// apart from FR_NOIF, the answer for a name that was not found.
	EXPECT_EQ(fr_resolvenic(""), nullptr);
	EXPECT_EQ(fr_resolvenic("-"), nullptr);
	EXPECT_EQ(fr_resolvenic("*"), nullptr);
	EXPECT_EQ(fr_resolvenic("tx2"), &pfx::ifs[2].ifp);
	EXPECT_EQ(fr_resolvenic("nope0"), FR_NOIF);
	// An overlong name must not match on its first characters, or this one would find tx2.
	EXPECT_EQ(fr_resolvenic("tx2xxxxxxxxxxxxxxxx"), FR_NOIF);
}

} // namespace
