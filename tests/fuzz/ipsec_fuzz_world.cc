// The AH/ESP fuzz targets' world (see ipsec_fuzz_world.h).
#include "ipsec_fuzz_world.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "netinet/in.h"
#include "netinet/ip_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

namespace ipsecfuzz {

int g_refs;

void
take_input(struct vx::mbuf *m, ...)
{
	long len = 0;
	for (struct vx::mbuf *n = m; n != nullptr; n = n->m_next)
		len += n->m_len;
	if (len != m->m_pkthdr.len)
		std::abort();
	vx::m_freem(m);
}

} // namespace ipsecfuzz

namespace vx {
/* Only encryption stirs an IV; these targets decrypt. */
void
arc4randbytes(void *, size_t)
{
	std::abort();
}
const struct protosw inetsw[] = {
	{ 0, nullptr, 0, PRF_LASTHDR, ipsecfuzz::take_input, nullptr, nullptr, nullptr, nullptr,
	  nullptr, nullptr, nullptr, nullptr },
};
uint8_t ip_protox[IPPROTO_MAX];
void key_freesav(struct secasvar *) { ipsecfuzz::g_refs--; }
void key_sa_recordxfer(struct secasvar *, struct mbuf *) {}
int key_checktunnelsanity(struct secasvar *, unsigned, const void *, const void *) { return 1; }
int ipsec4_in_reject(struct mbuf *, struct inpcb *) { return 0; }
int ip_mtudisc = 1;
void icmp_mtudisc(struct icmp *, struct in_addr) {}
/* The log texts are formatted by the host's routine here. */
int
vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	return ::vsnprintf(buf, size, fmt, ap);
}
} // namespace vx
