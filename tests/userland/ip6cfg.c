/*
 * IPv6 on tlp0 for the tests/net harness's IPv6 cases (after netcfg, run as root): the
 * node's name "vorlix" (what node-name queries are answered with), router advertisements
 * accepted, then tlp0's link-local address awaited past duplicate detection.
 */
#include "net6.h"

static const int hostname_mib[2] = {1, 10};
static const int accept_rtadv_mib[4] = {4, AF_INET6, 41, 12};

int
main(void)
{
	net_up();
	net_need_link(3000);
	(void)net6_sock();
	static const char name[] = "vorlix";
	CHECK_EQ(sysctl(hostname_mib, 2, NULL, NULL, name, sizeof(name) - 1), 0);
	CHECK_EQ(net6_sysctl_set(accept_rtadv_mib, 4, 1), 0);
	int f = net6_wait_ready(net6_board_ll, 5000);
	char text[48];
	net6_text(net6_board_ll, text);
	printf("ip6cfg: %s %s flags 0x%x\n", NET_IF, text, f);
	CHECK_EQ(f, 0);
	u_done();
}
