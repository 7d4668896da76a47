// The packet filter on the board: its records' sizes, the control device reached through
// the device switch (row 35), enable and disable, and its clock: two half-second ticks per
// second of the board's clock while it runs, none once it stopped; a state entry ending
// when its timeout of real clock has passed, and a NAT session likewise.
#include "ktest.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "machine/intr.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_nat.h"

void
tarvex_board(int *failures)
{
	KT_CHECK_EQ(sizeof(struct fr_ioobj), 52u);
	KT_CHECK_EQ(sizeof(struct fr_statsrecord), 440u);
	KT_CHECK_EQ(sizeof(struct fr_funcrecord), 40u);
	KT_CHECK_EQ(sizeof(struct fr_pktinfo), 152u);
	KT_CHECK_EQ(FR_CACHE_LEN, 100u);
	KT_CHECK_EQ(FR_CACHE_KEYLEN, 75u);
	KT_CHECK_EQ(sizeof(struct fr_rule), 400u);
	KT_CHECK_EQ(sizeof(struct fr_ipdata), 152u);
	KT_CHECK_EQ(sizeof(struct qzt_tunerecord), 104u);
	KT_CHECK_EQ(sizeof(struct fr_timeoutqueue), 48u);
	KT_CHECK_EQ(sizeof(fr_objtypes) / sizeof(fr_objtypes[0]), 14u);
	KT_CHECK_EQ(fr_objtypes[QZTOBJ_RULE].ot_size, 400u);
	KT_CHECK_EQ(sizeof(struct ipfr_key), 24u);
	KT_CHECK_EQ(sizeof(struct ipfr), 60u);
	KT_CHECK_EQ(sizeof(struct ipfrstat), 40u);
	KT_CHECK_EQ(sizeof(struct fr_authentry), 172u);
	KT_CHECK_EQ(sizeof(struct fr_preauth), 408u);
	KT_CHECK_EQ(sizeof(struct fr_authstat), 48u);
	KT_CHECK_EQ(sizeof(struct ipstate), 512u);
	KT_CHECK_EQ(sizeof(struct ipstate_saved), 920u);
	KT_CHECK_EQ(sizeof(struct ips_stat), 92u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate, is_pkts), 88u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate, is_tqb), 184u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate, is_ref), 228u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate, is_src), 244u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate, is_ps), 308u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate, is_flags), 360u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate, is_ifname), 444u);
	KT_CHECK_EQ(__builtin_offsetof(struct ipstate_saved, ips_fr), 520u);
	KT_CHECK_EQ(fr_objtypes[QZTOBJ_STATESAVE].ot_size, 920u);
	KT_CHECK_EQ(fr_objtypes[QZTOBJ_AUTH].ot_size, 172u);
	KT_CHECK_EQ(sizeof(struct nat_rule), 300u);
	KT_CHECK_EQ(sizeof(struct nat_hostmap), 32u);
	KT_CHECK_EQ(sizeof(struct nat_stats), 108u);
	KT_CHECK_EQ(sizeof(struct nat_lookupreq), 24u);
	KT_CHECK_EQ(sizeof(struct nat_session), 336u);
	KT_CHECK_EQ(sizeof(struct ap_session), 88u);
	KT_CHECK_EQ(NS_OFF_NAT, 8u);
	KT_CHECK_EQ(NS_OFF_RULE, 344u);
	KT_CHECK_EQ(NS_OFF_FR, 648u);
	KT_CHECK_EQ(NS_OFF_SIZE, 1048u);
	KT_CHECK_EQ(NS_OFF_APS, 1052u);
	KT_CHECK_EQ(NS_OFF_DATA, 1140u);
	KT_CHECK_EQ(fr_objtypes[QZTOBJ_NATSAVE].ot_size, 1056u);
	KT_CHECK_EQ(fr_objtypes[QZTOBJ_NATRULE].ot_size, 300u);

	const struct cdevsw *cd = cdevsw_lookup(makedev(35, 0));
	KT_CHECK(cd == &ipl_cdevsw);
	if (cd == nullptr)
		return;
	const dev_t dev = makedev(35, 0);
	KT_CHECK_EQ(cd->d_open(dev, FF_READ | FF_WRITE, 0, curlwp), 0);
	KT_CHECK_EQ(cd->d_open(makedev(35, 8), FF_READ, 0, curlwp), ENXIO);
	/*
	 * A UDP entry of the table made with a timeout of 2 half-seconds (short: the suite's
	 * whole run has an instruction budget, and the board idles through its sleeps).
	 */
	const uint32_t udp = fr_udptimeout, natage = fr_defnatage;
	fr_udptimeout = 2;
	fr_defnatage = 2;	/* NAT's UDP queue takes it at the start; short for the same budget */
	int v = 1;
	KT_CHECK_EQ(cd->d_ioctl(dev, QZTIOC_ENABLE, reinterpret_cast<caddr_t>(&v), FF_READ | FF_WRITE,
	    curlwp), 0);
	KT_CHECK_EQ(fr_running, 1);
	const uint32_t t0 = fr_ticks;
	{
		struct fr_pktinfo pi;
		memset(&pi, 0, sizeof(pi));
		pi.pk_version = 4;
		pi.pk_proto = 17;
		pi.pk_src[0] = htonl(0xc0000201);
		pi.pk_dst[0] = htonl(0xc0000207);
		pi.pk_data[0] = 5353;
		pi.pk_data[1] = 53;
		pi.pk_plen = 28;
		pi.pk_dlen = 8;
		pi.pk_flags = PK_TCPUDP;
		int s = splsoftnet();
		KT_CHECK(fr_addstate(&pi, nullptr, 0) != nullptr);
		fr_statederef(&pi, &pi.pk_state);
		splx(s);
	}
	KT_CHECK_EQ(ips_count, 1u);
	{
		/* A UDP session of a map rule, made as the packet path makes it. */
		struct nat_rule req;
		memset(&req, 0, sizeof(req));
		req.in_redir = NAT_MAP;
		req.in_v = 4;
		req.in_in[0] = htonl(0x0a000000);
		req.in_inmsk[0] = htonl(0xff000000);
		req.in_out[0] = htonl(0xc0000201);
		req.in_outmsk[0] = 0xffffffff;
		uint8_t pkt[28] = {0x45, 0, 0, 28, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 5, 192, 0, 2, 7,
		    0x14, 0xe9, 0, 53, 0, 8, 0, 0};
		struct fr_pktinfo pi;
		memset(&pi, 0, sizeof(pi));
		pi.pk_version = 4;
		pi.pk_proto = 17;
		pi.pk_out = 1;
		pi.pk_src[0] = htonl(0x0a000005);
		pi.pk_dst[0] = htonl(0xc0000207);
		pi.pk_data[0] = 5353;
		pi.pk_data[1] = 53;
		pi.pk_ip = reinterpret_cast<char *>(pkt);
		pi.pk_dp = pi.pk_ip + 20;
		pi.pk_hlen = 20;
		pi.pk_plen = 28;
		pi.pk_dlen = 8;
		pi.pk_flags = PK_TCPUDP;
		int s = splsoftnet();
		KT_CHECK_EQ(nat_ruleadd(&req), 0);
		KT_CHECK(nat_list != nullptr && nat_new(&pi, nat_list, nullptr, IPN_UDP, 1) != nullptr);
		splx(s);
	}
	KT_CHECK_EQ(nat_stats.ns_inuse, 1u);
	int chan;
	/* Ticks at 0.5 and 1.0 seconds after the start; the sleep ends at 1.1. */
	(void)tsleep(&chan, PWAIT, "iplwait", hz + hz / 10);
	KT_CHECK_EQ(fr_ticks - t0, 2u);
	/* The entry goes at the third tick, 1.5 seconds on, by the timer alone; the session too. */
	KT_CHECK_EQ(ips_count, 1u);
	KT_CHECK_EQ(nat_stats.ns_inuse, 1u);
	(void)tsleep(&chan, PWAIT, "iplwait", hz / 2);
	KT_CHECK_EQ(ips_count, 0u);
	KT_CHECK_EQ(nat_stats.ns_inuse, 0u);
	KT_CHECK(nat_instances == nullptr);
	fr_udptimeout = udp;
	fr_defnatage = natage;
	v = 0;
	KT_CHECK_EQ(cd->d_ioctl(dev, QZTIOC_ENABLE, reinterpret_cast<caddr_t>(&v), FF_READ | FF_WRITE,
	    curlwp), 0);
	KT_CHECK_EQ(fr_running, -1);

	const uint32_t t1 = fr_ticks;
	(void)tsleep(&chan, PWAIT, "iplwait", hz / 2 + hz / 10);
	KT_CHECK_EQ(fr_ticks, t1);
	KT_CHECK_EQ(cd->d_ioctl(dev, QZTIOC_GETFLAGS, reinterpret_cast<caddr_t>(&v), FF_READ, curlwp), 0);
	KT_CHECK_EQ(cd->d_ioctl(makedev(35, 5), QZTIOC_GETFLAGS, reinterpret_cast<caddr_t>(&v), FF_READ,
	    curlwp), EIO);
	KT_CHECK_EQ(cd->d_close(dev, FF_READ | FF_WRITE, 0, curlwp), 0);
}
