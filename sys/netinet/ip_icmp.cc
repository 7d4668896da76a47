// ICMP's clock for timestamps.
#include "kern/systm.h"
#include "kern/time.h"
#include "netinet/in.h"
#include "netinet/ip_icmp.h"

KERNEL_BEGIN

uint32_t
iptime(void)
{
	struct timeval tv;
	microtime(&tv);
	const uint32_t ms = (uint32_t)(tv.tv_sec % 86400) * 1000 + (uint32_t)(tv.tv_usec / 1000);
	return htonl(ms);
}

KERNEL_END
