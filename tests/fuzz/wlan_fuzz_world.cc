// The 802.11 fuzz targets' world (see wlan_fuzz_world.h).
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "net_fuzz_world.h"
#include "wlan_fuzz_world.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/sysctl.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "net/bpf.h"

namespace {
vx::test_wlan g_tw;
bool g_attached;
struct vx::proc g_proc;
struct vx::pcred g_pcred;
bool g_have_proc;
uint32_t g_rand = 0x1234567;
}

namespace vx {

char hostname[256] = "fuzzhost";
// A linear congruential generator with a fixed seed. The state carries over from one input to the
// next, so the numbers an input sees depend on how many were drawn before it.
uint32_t arc4random(void)
{
	g_rand = g_rand * 1103515245u + 12345u;
	return g_rand;
}
int vprintf(const char *, va_list) { return 0; }
struct proc *curproc_get(void) { return g_have_proc ? &g_proc : nullptr; }
// Answers 1 each time, so no rate-limited path is ever suppressed.
int ratecheck(struct timeval *, const struct timeval *) { return 1; }
void bpfattach2(struct ifnet *, u_int, u_int, void **driverp) { *driverp = nullptr; }
int sysctl_query(SYSCTLFN_ARGS) { return EOPNOTSUPP; }

} // namespace vx

namespace wlanfuzz {

vx::test_wlan *driver()
{
	// The attached driver outlives a single input, so later callers get it with whatever state the
	// previous one left.
	if (!g_attached) {
		netfuzz::reset_interfaces();
		static const uint8_t mac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
		vx::test_wlan_attach(&g_tw, "wlan0", mac, 0x3ff, TW_BAND_11G | TW_BAND_11A, 1u << 3);
		g_attached = true;
	}
	return &g_tw;
}

void set_user(bool present, bool superuser)
{
	g_have_proc = present;
	g_proc.p_cred = &g_pcred;
	// With no process the caller counts as the kernel, so set_user(false, false) still grants
	// super-user rights.
	netfuzz::set_superuser(superuser || !present);
}

int nodes_counted(vx::ieee80211com *ic)
{
	int n = ic->bss_node != nullptr ? 1 : 0;
	for (vx::ieee80211_node *ni = ic->node_first; ni != nullptr; ni = ni->node_next)
		n++;
	return n;
}

long references(vx::ieee80211com *ic)
{
	// Counts references apart from those of saved frames: a node with refcount 3 and two saved
	// frames adds 1.
	long r = ic->bss_node != nullptr ? ic->bss_node->refcount : 0;
	/* Frames held for a sleeping station carry a reference each. */
	if (ic->bss_node != nullptr)
		r -= ic->bss_node->saved_queue.ifq_count;
	for (vx::ieee80211_node *ni = ic->node_first; ni != nullptr; ni = ni->node_next)
		r += ni->refcount - ni->saved_queue.ifq_count;
	return r;
}

} // namespace wlanfuzz
