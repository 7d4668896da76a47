/*
 * A recording test Ethernet driver, never built into the kernel images: start moves the
 * send queue onto a list of sent frames, or with IFFL_LINK0 loops each frame back into
 * the interface's input; init, stop and ioctl are counted and can be made to fail.
 */
#ifndef _TESTS_COMMON_TESTETHER_H_
#define _TESTS_COMMON_TESTETHER_H_

#include "kern/types.h"
#include "net/if.h"
#include "net/if_ether.h"

KERNEL_BEGIN

struct test_ether {
	struct ether_common te_ec;	/* first: the interface */
	struct mbuf	*te_sent_first;	/* sent frames, linked through m_nextpkt */
	struct mbuf	*te_sent_last;
	int		te_sent_count;
	int		te_inits, te_stops, te_ioctls, te_watchdogs, te_drains;
	int		te_init_error;	/* init's answer */
	int		te_ioctl_error;	/* non-zero: ioctl answers it instead of ether_ioctl */
	u_long		te_last_ioctl;
	uint16_t	te_last_flags;	/* the flags of the last SIOCSIFFLAGS seen */
};

/* Names the interface, attaches it and makes it Ethernet with the station address lla. */
void test_ether_attach(struct test_ether *te, const char *name, const uint8_t *lla);
void test_ether_detach(struct test_ether *te);
/* The oldest sent frame, unlinked (null when none). */
struct mbuf *test_ether_take_sent(struct test_ether *te);
void test_ether_free_sent(struct test_ether *te);

KERNEL_END

#endif
