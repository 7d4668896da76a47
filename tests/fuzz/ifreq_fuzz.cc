// Interface requests from user space: any request number with any record bytes, as the
// super-user or not, on lo0, lo1, a test Ethernet or a name from the input (unterminated
// included), with buffer addresses that may point into a real user area. No request
// stops the system or reads past its record, and no request changes a bit a user may not.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "testether.h"
#include "kern/errno.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"

using namespace vx;

namespace {

const uint8_t kMac[6] = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
struct test_ether g_te;
uint8_t *g_user;	/* below 4 GB, so that a 32-bit record address can name it */
const size_t kUserLen = 65536;
bool g_started;

int
proto_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
const struct protosw g_sw = {SOCK_DGRAM, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
    proto_usrreq, nullptr, nullptr, nullptr, nullptr};

const uint32_t kRequests[] = {
	0x8020690c, 0xc020690d, 0x8020690e, 0xc020690f, 0x80206910, 0xc0206911, 0xc0206912,
	0x80206913, 0xc0086914, 0xc0206915, 0x80206916, 0xc0206917, 0x80206918, 0xc0206921,
	0xc0206922, 0xc0206923, 0xc0086924, 0xc0206925, 0x80206931, 0x80206932, 0xc0206935,
	0xc0286936, 0x80406946, 0x80786946, 0xc0206947, 0xc0206948, 0x80206949, 0x8118694a,
	0xc118694b, 0x80206975, 0xc0206976, 0xc0206977, 0xc00c6978, 0x80206979, 0x8020697a,
	0x801c697b, 0xc020697e, 0x8020697f, 0xc0906980, 0xc0906981, 0xc02069e6, 0x803869e8,
	0x801869ea, 0x801269ee, 0x801669f0,
};

void
start()
{
	g_user = static_cast<uint8_t *>(mmap(nullptr, kUserLen, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
	if (g_user == MAP_FAILED)
		std::abort();
	netfuzz::set_user_area(g_user, kUserLen);
	netfuzz::reset_interfaces();
	loopattach(1);
	(void)if_clone_create("lo1");
	test_ether_attach(&g_te, "te0", kMac);
	g_started = true;
}

/* Everything but lo0, lo1 and te0 goes again; lo1 comes back if it went. */
void
tidy()
{
	for (struct loop_softc *sc = list_first(&loop_softc_list), *next; sc != nullptr; sc = next) {
		next = list_next(sc, &loop_softc::sc_link);
		if (&sc->sc_if != lo0ifp && std::strcmp(sc->sc_if.if_fullname, "lo1") != 0)
			(void)loop_clone_destroy(&sc->sc_if);
	}
	if (ifunit("lo1") == nullptr)
		(void)if_clone_create("lo1");
	test_ether_free_sent(&g_te);
	netfuzz::drain_queues();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!g_started)
		start();
	struct socket so{};
	so.so_protosw = &g_sw;
	struct pcred pc{};
	struct proc p{};
	p.p_cred = &pc;

	/* Records of 6 control bytes and 144 record bytes. */
	while (size >= 6 + 144) {
		const uint8_t sel = data[0];
		uint32_t cmd;
		if (sel & 0x80)
			std::memcpy(&cmd, data + 1, 4);
		else
			cmd = kRequests[data[1] % (sizeof(kRequests) / sizeof(kRequests[0]))];
		const uint8_t where = data[5];
		const size_t encoded = (cmd >> 16) & 0x1fff;
		std::vector<uint8_t> rec(encoded > 144 ? encoded : 144, 0);
		std::memcpy(rec.data(), data + 6, 144);
		static const char *const names[] = {"lo0", "lo1", "te0"};
		if ((sel & 3) != 3) {
			std::memset(rec.data(), 0, 16);
			std::strcpy(reinterpret_cast<char *>(rec.data()), names[sel & 3]);
		}
		/* A buffer address into the user area, at the offset the input gives. */
		if (where & 0x80) {
			const uint32_t ua = (uint32_t)(uintptr_t)g_user + (uint32_t)(where & 0x7f) * 64;
			const size_t at = (where & 0x40) ? 8 : 4;	/* list, names, media */
			if (cmd == 0xc0086914 || cmd == 0xc0086924)
				std::memcpy(rec.data() + 4, &ua, 4);
			else if (cmd == 0xc00c6978)
				std::memcpy(rec.data() + 8, &ua, 4);
			else
				std::memcpy(rec.data() + 32 + at, &ua, 4);
		}
		netfuzz::set_superuser((sel & 4) != 0);
		struct ifnet *ifps[3] = {lo0ifp, ifunit("lo1"), &g_te.te_ec.ec_if};
		uint16_t before[3];
		for (int i = 0; i < 3; i++)
			before[i] = ifps[i] != nullptr ? ifps[i]->if_status_flags : 0;
		int count = 0;
		for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
		    ifp = tailq_next(ifp, &ifnet::if_list_link))
			count++;
		(void)ifioctl(&so, cmd, rec.data(), (sel & 8) ? nullptr : &p);
		for (int i = 0; i < 3; i++) {
			if (ifps[i] == nullptr || ifunit(names[i]) != ifps[i])
				continue;
			/* The driver's own bit aside, the fixed bits are as they were. */
			uint16_t fixed = IFFL_FIXED_MASK;
			if (i == 2)
				fixed &= (uint16_t)~IFFL_RUNNING;
			if ((ifps[i]->if_status_flags ^ before[i]) & fixed)
				std::abort();
		}
		/* Without the super-user nothing is created or destroyed. */
		int after = 0;
		for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
		    ifp = tailq_next(ifp, &ifnet::if_list_link))
			after++;
		if ((sel & 4) == 0 && (sel & 8) == 0 && after != count)
			std::abort();
		data += 6 + 144;
		size -= 6 + 144;
	}
	tidy();
	return 0;
}
