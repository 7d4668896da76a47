/*
 * 53c8xx script memory: loading and patching the SCRIPTS program, and the reselection
 * switches the script walks when a target reconnects: a reselect-switch entry per
 * target, a lun switch per target taken from the bottom of free space, and a tag
 * switch per tagged LUN taken from the top.
 */
#include "kern/systm.h"
#include "kern/malloc.h"
#include "dev/ic/siopvar.h"
#include "dev/ic/siop_script.h"

KERNEL_BEGIN

static constexpr unsigned kScriptWords = sizeof(siop_script) / sizeof(siop_script[0]);
static constexpr unsigned kLunswWords = sizeof(lun_switch) / sizeof(lun_switch[0]);
static constexpr unsigned kTagswWords = sizeof(tag_switch) / sizeof(tag_switch[0]);

uint32_t
siop_script_read(struct siop_softc *sc, unsigned word)
{
	if (sc->sc_c.features & SF_CHIP_RAM)
		return bus_space_read_4(sc->sc_c.sc_ramt, sc->sc_c.sc_ramh, word * 4);
	return sc->sc_c.sc_script[word];
}

void
siop_script_write(struct siop_softc *sc, unsigned word, uint32_t value)
{
	if (sc->sc_c.features & SF_CHIP_RAM)
		bus_space_write_4(sc->sc_c.sc_ramt, sc->sc_c.sc_ramh, word * 4, value);
	else
		sc->sc_c.sc_script[word] = value;
}

static void
copy_words(struct siop_softc *sc, unsigned at, const uint32_t *w, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		siop_script_write(sc, at + i, w[i]);
}

/*
 * The program with its message-in references and LED places, and the marks of free
 * space back at their start: the switches are rebuilt after this.
 */
void
siop_script_load(struct siop_softc *sc)
{
	copy_words(sc, 0, siop_script, kScriptWords);
	for (uint32_t w : E_abs_msgin_Used)
		siop_script_write(sc, w, (uint32_t)sc->sc_c.sc_scriptaddr + siop_script_msgin_area);
	if (sc->sc_c.features & SF_CHIP_LED0) {
		copy_words(sc, siop_script_led_on_word / 4, siop_led_on, 2);
		copy_words(sc, siop_script_led_on / 4, siop_led_on, 2);
		copy_words(sc, siop_script_led_off / 4, siop_led_off, 2);
	}
	sc->script_free_lo = (int)kScriptWords;
	sc->script_free_hi = sc->sc_c.ram_size / 4;
	sc->sc_ntargets = 0;
	siop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

struct siop_lunsw *
siop_get_lunsw(struct siop_softc *sc)
{
	if (sc->script_free_lo + (int)kLunswWords >= sc->script_free_hi)
		return nullptr;
	struct siop_lunsw *sw = tailq_first(&sc->lunsw_list);
	if (sw != nullptr) {
		tailq_remove(&sc->lunsw_list, sw, &siop_lunsw::next);
		return sw;
	}
	sw = (struct siop_lunsw *)malloc(sizeof *sw, M_DEVBUF, M_NOSLEEP | M_ZEROED);
	if (sw == nullptr)
		return nullptr;
	copy_words(sc, (unsigned)sc->script_free_lo, lun_switch, kLunswWords);
	siop_script_write(sc, (unsigned)sc->script_free_lo + E_abs_lunsw_return_Used[0],
	    (uint32_t)sc->sc_c.sc_scriptaddr + siop_script_lunsw_return);
	sw->lunsw_off = sc->script_free_lo;
	sw->lunsw_size = (int)kLunswWords;
	sc->script_free_lo += (int)kLunswWords;
	siop_script_sync(sc, BUS_DMASYNC_PREWRITE);
	return sw;
}

void
siop_add_reselsw(struct siop_softc *sc, int target)
{
	struct siop_target *t = (struct siop_target *)sc->sc_c.targets[target];
	unsigned base = siop_script_resel_switch / 4;
	int i;
	for (i = 0; i < SIOP_NRESELSW; i++)
		if ((siop_script_read(sc, base + 2 * (unsigned)i) & 0xff) == 0xff)
			break;
	if (i == SIOP_NRESELSW)
		panic("siop: resel switch full");
	t->reseloff = (int)base + 2 * i;
	siop_script_write(sc, (unsigned)t->reseloff, SIOP_RESELSW_TARGET | (uint32_t)target);
	siop_script_write(sc, (unsigned)t->reseloff + 1,
	    (uint32_t)sc->sc_c.sc_scriptaddr + 4 * (uint32_t)t->lunsw->lunsw_off + lun_switch_lunsw_entry);
	sc->sc_ntargets++;
	for (int lun = 0; lun < SIOP_NLUN; lun++) {
		struct siop_lun *l = t->siop_lun[lun];
		if (l == nullptr || l->reseloff == 0)
			continue;
		l->reseloff = 0;
		for (auto &tag : l->siop_tag)
			tag.reseloff = 0;
		siop_add_dev(sc, target, lun);
	}
	siop_update_scntl3(sc, &t->target_c);
	siop_script_sync(sc, BUS_DMASYNC_PREWRITE);
}

void
siop_add_dev(struct siop_softc *sc, int target, int lun)
{
	struct siop_target *t = (struct siop_target *)sc->sc_c.targets[target];
	struct siop_lun *l = t->siop_lun[lun];
	if (l->reseloff != 0)
		return;
	/* Only the switch at the bottom of free space can grow. */
	if (t->lunsw->lunsw_off + t->lunsw->lunsw_size < sc->script_free_lo)
		return;
	bool tagged = t->target_c.flags & TARF_TAG;
	int limit = sc->script_free_hi - (tagged ? (int)kTagswWords : 0);
	/* Room stays for the lun switches of the targets still to come. */
	if (sc->script_free_lo + (int)kLunswWords * (sc->sc_c.sc_chan.chan_ntargets - sc->sc_ntargets - 1) + 2 >=
	    limit)
		return;
	unsigned lo = (unsigned)sc->script_free_lo;
	siop_script_write(sc, lo, SIOP_INT_LUNRESEL);
	siop_script_write(sc, lo + 1, 0xff81);
	siop_script_write(sc, lo - 2, SIOP_LUNSW_LUN | (uint32_t)lun);
	/* Until a command is started here the entry leads on to the 0xff81 interrupt, so a
	 * target reconnecting early is looked up, not sent to bus address 0. */
	siop_script_write(sc, lo - 1, (uint32_t)sc->sc_c.sc_scriptaddr + 4 * lo);
	l->reseloff = (int)lo - 2;
	t->lunsw->lunsw_size += 2;
	sc->script_free_lo += 2;
	if (tagged) {
		sc->script_free_hi -= (int)kTagswWords;
		unsigned hi = (unsigned)sc->script_free_hi;
		copy_words(sc, hi, tag_switch, kTagswWords);
		siop_script_write(sc, (unsigned)l->reseloff + 1, (uint32_t)sc->sc_c.sc_scriptaddr + 4 * hi);
		/* A tag never used jumps to the switch's own 0xff82 interrupt, not to address 0. */
		for (int tag = 0; tag < SIOP_NTAG; tag++) {
			l->siop_tag[tag].reseloff = (int)hi + 2 * tag + 2;
			siop_script_write(sc, hi + 2 * (unsigned)tag + 3,
			    (uint32_t)sc->sc_c.sc_scriptaddr + 4 * (hi + kTagswWords - 2));
		}
	} else {
		l->siop_tag[0].reseloff = l->reseloff;
	}
	siop_script_sync(sc, BUS_DMASYNC_PREWRITE);
}

/*
 * Where a switch entry with no command jumps: on through the lun switch to its 0xff81
 * lookup for a LUN's own entry, to the tag switch's 0xff82 interrupt for a tag.
 */
static uint32_t
idle_jump(struct siop_softc *sc, struct siop_lun *l, int tag)
{
	int off = l->siop_tag[tag].reseloff;
	if (tag == 0 && off == l->reseloff)
		return (uint32_t)sc->sc_c.sc_scriptaddr + 4 * (uint32_t)(off + 2);
	return (uint32_t)sc->sc_c.sc_scriptaddr + 4 * (uint32_t)(off - 2 * tag - 2 + (int)kTagswWords - 2);
}

void
siop_tag_free(struct siop_softc *sc, struct siop_lun *l, int tag)
{
	l->siop_tag[tag].active = nullptr;
	/* A reconnection for the command gone is looked up, not run on its old table. */
	if (l->siop_tag[tag].reseloff > 0) {
		siop_script_write(sc, (unsigned)l->siop_tag[tag].reseloff + 1, idle_jump(sc, l, tag));
		siop_script_sync(sc, BUS_DMASYNC_PREWRITE);
	}
}

void
siop_del_dev(struct siop_softc *sc, int target, int lun)
{
	struct siop_target *t = (struct siop_target *)sc->sc_c.targets[target];
	if (t == nullptr)
		return;
	free(t->siop_lun[lun], M_DEVBUF);
	t->siop_lun[lun] = nullptr;
	for (auto *l : t->siop_lun)
		if (l != nullptr)
			return;
	siop_script_write(sc, (unsigned)t->reseloff, SIOP_RESELSW_FREE);
	tailq_insert_tail(&sc->lunsw_list, t->lunsw, &siop_lunsw::next);
	free(t, M_DEVBUF);
	sc->sc_c.targets[target] = nullptr;
	sc->sc_ntargets--;
	siop_script_sync(sc, BUS_DMASYNC_PREWRITE);
}

/*
 * The chip reset and the program reloaded; every known target gets a fresh lun switch
 * and reselect entry (its LUNs are entered again), then the script starts idle.
 */
void
siop_reset(struct siop_softc *sc)
{
	siop_common_reset(&sc->sc_c);
	siop_script_load(sc);
	while (struct siop_lunsw *sw = tailq_first(&sc->lunsw_list)) {
		tailq_remove(&sc->lunsw_list, sw, &siop_lunsw::next);
		free(sw, M_DEVBUF);
	}
	for (int t = 0; t < 16; t++) {
		struct siop_target *st = (struct siop_target *)sc->sc_c.targets[t];
		if (st == nullptr)
			continue;
		free(st->lunsw, M_DEVBUF);
		st->lunsw = siop_get_lunsw(sc);
		if (st->lunsw == nullptr) {
			printf("%s: can't alloc lunsw for target %d\n", sc->sc_c.sc_dev.dv_xname, t);
			break;
		}
		siop_add_reselsw(sc, t);
	}
	siop_script_sync(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	siop_wr4(&sc->sc_c, SIOP_DSP, (uint32_t)sc->sc_c.sc_scriptaddr + siop_script_reselect);
}

void
siop_update_scntl3(struct siop_softc *sc, struct siop_common_target *ct)
{
	struct siop_target *t = (struct siop_target *)ct;
	unsigned off = (unsigned)t->lunsw->lunsw_off;
	siop_script_write(sc, off, SIOP_LOAD_SCNTL3 | ((ct->id >> 24) & 0xff) << 8);
	siop_script_write(sc, off + 2, SIOP_LOAD_SXFER | ((ct->id >> 8) & 0xff) << 8);
	siop_script_sync(sc, BUS_DMASYNC_PREWRITE);
}

KERNEL_END
