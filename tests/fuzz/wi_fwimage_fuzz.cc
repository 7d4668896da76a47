// Firmware images and production data through the wireless PC-Card front end's image
// writer into a recording chip: the first two input bytes give the production data's
// length (up to 256), the rest is split into the production data and the image. The
// writer reads nothing outside either buffer (ASan), writes only whole words to the
// auxiliary data port, and an image it refuses writes nothing at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/errno.h"
#include "kern/systm.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "dev/pcmcia/if_wi_pcmciavar.h"

using namespace vx;

/* What the front end reaches beyond the writer: never called here. */
namespace vx {
[[noreturn]] static void unused() { std::abort(); }
int printf(const char *, ...) { return 0; }
void delay(unsigned int) {}
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *) { return 0; }
int wi_attach(struct wi_softc *, const uint8_t *) { unused(); }
int wi_detach(struct wi_softc *) { unused(); }
int wi_activate(struct device *, int) { unused(); }
int wi_intr(void *) { unused(); }
void wi_power(struct wi_softc *, int) { unused(); }
void wi_shutdown(struct wi_softc *) { unused(); }
const struct pcmcia_product *pcmcia_product_lookup(struct pcmcia_attach_info *, const void *,
    size_t, size_t, pcmcia_product_match_fn) { unused(); }
int pcmcia_function_configure(struct pcmcia_function *, int (*)(struct pcmcia_config_table_entry *)) { unused(); }
void pcmcia_function_unconfigure(struct pcmcia_function *) { unused(); }
int pcmcia_function_enable(struct pcmcia_function *) { unused(); }
void pcmcia_function_disable(struct pcmcia_function *) { unused(); }
void *pcmcia_intr_establish(struct pcmcia_function *, int, int (*)(void *), void *) { unused(); }
void pcmcia_intr_disestablish(struct pcmcia_function *, void *) { unused(); }
void *shutdownhook_establish(void (*)(void *), void *) { unused(); }
void shutdownhook_disestablish(void *) { unused(); }
void *powerhook_establish(void (*)(int, void *), void *) { unused(); }
void powerhook_disestablish(void *) { unused(); }
void __assert(const char *, const char *, int, const char *) { std::abort(); }
/* The shipped images are not what this target writes: empty stand-ins of their sizes. */
const uint8_t spectrum24t_primsym[SPECTRUM24T_PRIMSYM_LEN] = {};
const uint8_t spectrum24t_secsym[SPECTRUM24T_SECSYM_LEN] = {};
const uint8_t spectrum24t_primsym_sha256[32] = {};
const uint8_t spectrum24t_secsym_sha256[32] = {};
} // namespace vx

namespace {
size_t g_writes;
uint16_t r2(void *, bus_space_handle_t, bus_size_t) { return 0; }
void w2(void *, bus_space_handle_t, bus_size_t o, uint16_t)
{
	if (o != WI_AUX_PAGE && o != WI_AUX_OFFSET && o != WI_AUX_DATA)
		std::abort();	/* the writer touches only the auxiliary port */
	g_writes++;
}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 70000)
		return 0;
	size_t pdalen = (size_t)(data[0] | data[1] << 8) % 257;
	if (pdalen > size - 2)
		pdalen = size - 2;
	/* Each in its own allocation, so that a read past either is seen. */
	std::vector<uint8_t> pda(data + 2, data + 2 + pdalen);
	std::vector<uint8_t> img(data + 2 + pdalen, data + size);
	static struct bus_space_tag tag;
	tag.bs_r_2 = r2;
	tag.bs_w_2 = w2;
	static wi_softc sc;
	sc.sc_iot = &tag;
	g_writes = 0;
	const int r = wi_pcmcia_write_firmware(&sc, img.empty() ? nullptr : img.data(), (int)img.size(),
	    pda.empty() ? nullptr : pda.data(), (int)pda.size());
	if (r != 0 && g_writes != 0)
		std::abort();
	if (r != 0 && r != EIO)
		std::abort();
	return 0;
}
