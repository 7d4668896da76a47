/*
 * Media of the tulip boards that reach the wire through the chip's serial interface
 * adapter (SIA) or its general-purpose port: the media-code table, the SIA and port
 * operations, the 21040 and 21041 switches, the switch built from the blocks of an ISV
 * ROM, and the Lite-On PMAC / Macronix switch.
 *
 * The ROM image is outside input: every leaf, block and sequence read from it is checked
 * against the bytes the image really holds.
 */
#include "kern/systm.h"
#include "kern/malloc.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

// Turns each medium a board offers into an ifmedia entry whose ime_aux points to a record of
// register values and of the routines that select and query it. A switch's init routine fills that
// list from fixed codes, ROM blocks or a PHY probe, then picks a default. After that, set and get
// work on the current entry's record. Link state travels through sc_flags: an update routine
// recomputes the two link bits, and report_link turns them into the answer. Entries own their
// records until tlp_delete_media frees both.
KERNEL_BEGIN

const struct tulip_srom_to_ifmedia tulip_srom_to_ifmedia_table[] = {
	{0, IFM_10_T, 0, "10baseT", 0x00400000, 0x0800,
	    0xef01, 0xffff, 0x0000, 0xef01, 0xff3f, 0x0000, 0x0001, 0x7f3f, 0x0008},
	{1, IFM_10_2, 0, "10base2", 0, 0,
	    0x0000, 0x0000, 0x0000, 0xef09, 0xf73d, 0x0006, 0x0009, 0x4705, 0x0006},
	{2, IFM_10_5, 0, "10base5", 0, 0,
	    0xef09, 0x0705, 0x0006, 0xef09, 0xf73d, 0x000e, 0x0009, 0x4705, 0x000e},
	{3, IFM_100_TX, 0, "100baseTX", 0x018c0000, 0x2000,
	    0, 0, 0, 0, 0, 0, 0x0000, 0x0000, 0x0008},
	{4, IFM_10_T, IFM_FDX, "10baseT-FDX", 0x00480200, 0x1000,
	    0xef01, 0xfffd, 0x0000, 0xef01, 0xff3d, 0x0000, 0x0001, 0x7f3d, 0x0008},
	{5, IFM_100_TX, IFM_FDX, "100baseTX-FDX", 0x018c0200, 0x4000,
	    0, 0, 0, 0, 0, 0, 0x0000, 0x0000, 0x0008},
	{6, IFM_100_T4, 0, "100baseT4", 0x018c0000, 0x8000,
	    0, 0, 0, 0, 0, 0, 0x0000, 0x0000, 0x0008},
	{7, IFM_100_FX, 0, "100baseFX", 0x008c0000, 0,
	    0, 0, 0, 0, 0, 0, 0x0000, 0x0000, 0x0008},
	{8, IFM_100_FX, IFM_FDX, "100baseFX-FDX", 0x008c0200, 0,
	    0, 0, 0, 0, 0, 0, 0x0000, 0x0000, 0x0008},
	{0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

/* SIA status (CSR12 on the SIA chips) */
constexpr uint32_t SIASTAT_LS100 = 0x0002;
// Both link bits read inverted: tlp_sia_update_link takes a clear bit as link up.
constexpr uint32_t SIASTAT_LS10 = 0x0004;
constexpr uint32_t SIASTAT_RA = 0x0100;

/* ROM media-block types */
constexpr int TULIP_ROM_MB_21143_RESET = 5;

// On these two chips the upper half of CSR15 drives the port pins, so the SIA code treats them
// apart from the other chips.
bool
is_2114x_sia(int chip)
{
	return chip == TULIP_CHIP_21142 || chip == TULIP_CHIP_21143;
}

/* Chips whose info leaf carries the general-purpose port direction byte. */
bool
leaf_has_gp_dir(int chip)
{
	return chip_in(chip, TULIP_CHIP_21140, TULIP_CHIP_21140A, TULIP_CHIP_MX98713,
	    TULIP_CHIP_AX88140, TULIP_CHIP_AX88141);
}

// Low byte first: bytes 0x04, 0x02 give 0x0204. Nothing is checked here, so the caller must
// already know that off + 1 lies inside the image.
inline int
rom_word(const uint8_t *rom, int off)
{
	return rom[off] | (rom[off + 1] << 8);
}

// The memory comes zeroed, and callers rely on it: a tm_actmask left at 0 means the medium has no
// link-sense pin. The allocation may sleep. The record passes to the media list with ifmedia_add.
struct tulip_21x4x_media *
new_record()
{
	return static_cast<struct tulip_21x4x_media *>(malloc(sizeof(struct tulip_21x4x_media),
	    M_DEVBUF, M_WAITOK | M_ZEROED));
}

// A missing entry and an entry without a record both give null, so callers handle the two cases
// with one test.
inline struct tulip_21x4x_media *
record_of(struct ifmedia_entry *ife)
{
	return ife != nullptr ? static_cast<struct tulip_21x4x_media *>(ife->ime_aux) : nullptr;
}

// The instance keeps these media apart from those of a PHY on the same list. The shift is done
// unsigned because the instance field reaches the top of the word.
int
media_word(const struct tlp_softc *sc, const struct tulip_srom_to_ifmedia *tsti)
{
	return IFM_ETHER | tsti->tsti_subtype | tsti->tsti_options |
	    (int)((unsigned)sc->sc_tlp_minst << IFM_INSTANCE_SHIFT);
}

// The mask names the word bits a lookup ignores. Only the ISV init passes the instance bits; with
// 0, a word must match an entry exactly.
void
media_init_common(struct tlp_softc *sc, int mask)
{
	ifmedia_init(&sc->sc_mii.mii_media, mask, tlp_mediachange, tlp_mediastatus);
}

/* The link mask and value of a port or SYM medium from its command word. */
void
link_from_command(struct tulip_21x4x_media *tm, int cmd, int shift)
{
	// Bit 15 set means no sense pin: mask and data stay 0, and the port test then reports no valid
	// status.
	if (cmd & 0x8000)
		return;
	// Bits 1-3 give the pin and bit 7 an active-low sense. For cmd 0x0086 and shift 0 the pin is
	// 3, the mask 0x08 and the data 0, so the link is up while the pin reads low. With shift 16
	// the mask is 0x80000.
	tm->tm_actmask = (uint32_t)1 << (((cmd >> 1) & 7) + shift);
	tm->tm_actdata = (cmd & 0x80) ? 0 : tm->tm_actmask;
}

// Rebuilds both link flags from nothing on each call. A medium that none of the cases covers ends
// with neither flag, which report_link shows as status unknown rather than link down.
void
tlp_sia_update_link(struct tlp_softc *sc)
{
	struct ifmedia_entry *ife = sc->sc_mii.mii_media.im_current;
	struct tulip_21x4x_media *tm = record_of(ife);
	sc->sc_flags &= ~(TULIPF_LINK_UP | TULIPF_LINK_VALID);
	if (ife == nullptr)
		return;
	const uint32_t siastat = TULIP_READ(sc, CSR_SIASTAT);
	switch (ife->ime_word & IFM_SUBTYPE_MASK) {
	case IFM_10_T:
		sc->sc_flags |= TULIPF_LINK_VALID;
		if ((siastat & SIASTAT_LS10) == 0)
			sc->sc_flags |= TULIPF_LINK_UP;
		break;
	case IFM_100_TX:
	case IFM_100_T4:
		sc->sc_flags |= TULIPF_LINK_VALID;
		if ((siastat & SIASTAT_LS100) == 0)
			sc->sc_flags |= TULIPF_LINK_UP;
		break;
	default:
		break;
	}
	// Other chips stop here, so 10base2 and 10base5 on them never get a valid link status.
	if (!is_2114x_sia(sc->sc_chip))
		return;
	switch (ife->ime_word & IFM_SUBTYPE_MASK) {
	case IFM_10_2:
	case IFM_10_5:
		sc->sc_flags |= TULIPF_LINK_VALID;
		// Coaxial and AUI media send no link pulses, so receive activity stands in for link.
		// Writing the bit back clears it; without that, one old packet would keep the link up for
		// good.
		if (siastat & SIASTAT_RA) {
			TULIP_WRITE(sc, CSR_SIASTAT, SIASTAT_RA);
			sc->sc_flags |= TULIPF_LINK_UP;
		}
		break;
	default:
		if (tm != nullptr && tm->tm_type == TULIP_ROM_MB_21143_SYM && tm->tm_actmask != 0) {
			sc->sc_flags |= TULIPF_LINK_VALID;
			if ((TULIP_READ(sc, CSR_SIAGEN) & tm->tm_actmask) == tm->tm_actdata)
				sc->sc_flags |= TULIPF_LINK_UP;
		}
		break;
	}
}

// Compares the record's sense pin with its active level. On the 21140 family CSR12 is the port
// register, hence the read through CSR_SIASTAT. Without a sense pin both flags stay clear.
void
tlp_21140_gpio_update_link(struct tlp_softc *sc)
{
	struct tulip_21x4x_media *tm = record_of(sc->sc_mii.mii_media.im_current);
	sc->sc_flags &= ~(TULIPF_LINK_UP | TULIPF_LINK_VALID);
	if (tm != nullptr && tm->tm_actmask != 0) {
		sc->sc_flags |= TULIPF_LINK_VALID;
		if ((TULIP_READ(sc, CSR_SIASTAT) & tm->tm_actmask) == tm->tm_actdata)
			sc->sc_flags |= TULIPF_LINK_UP;
	}
}

// Only translates sc_flags, so an update routine must have run just before. The active word is the
// selected entry's, not a negotiated result.
void
report_link(struct tlp_softc *sc, struct if_media_request *req)
{
	req->imr_status = 0;
	if (sc->sc_flags & TULIPF_LINK_VALID)
		req->imr_status |= IFM_AVALID;
	if (sc->sc_flags & TULIPF_LINK_UP)
		req->imr_status |= IFM_ACTIVE;
	struct ifmedia_entry *ife = sc->sc_mii.mii_media.im_current;
	req->imr_active = ife != nullptr ? ife->ime_word : IFM_ETHER | IFM_NONE;
}

/*
 * Selects the wanted medium, or the first listed when the ROM did not list that one (an
 * entry made up on the spot would have no record to program it with).
 */
void
set_default(struct tlp_softc *sc, int word)
{
	struct ifmedia *im = &sc->sc_mii.mii_media;
	// An empty list leaves the word as it was; both callers return before this point when they
	// found no media.
	if (ifmedia_match(im, word, im->im_dontcare_mask) == nullptr &&
	    tailq_first(&im->im_entries) != nullptr)
		word = tailq_first(&im->im_entries)->ime_word;
	ifmedia_set(im, word);
}

/* The built-in negotiation's own entry, with the routines that run it. */
void
add_nway_auto(struct tlp_softc *sc)
{
	// The zeroed record carries no port or SIA settings of its own; setting and querying go to the
	// negotiation routines. Its status-change and tick handlers replace whatever sc held, for the
	// whole interface and not just for this entry.
	struct tulip_21x4x_media *tm = new_record();
	tm->tm_type = TULIP_ROM_MB_21143_SYM;
	tm->tm_name = "auto";
	tm->tm_get = tlp_2114x_nway_get;
	tm->tm_set = tlp_2114x_nway_set;
	ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_AUTO, 0, tm);
	sc->sc_statchg = tlp_2114x_nway_statchg;
	sc->sc_tick = tlp_2114x_nway_tick;
}

/* --- 21040 and 21041 --------------------------------------------------------- */

void
tlp_21040_tmsw_init_common(struct tlp_softc *sc, const uint8_t *codes, int n, int def,
    bool manual)
{
	// Builds the list from n table codes and selects def. The default is looked up with instance 0
	// and an empty mask, so def has to be among the given codes.
	media_init_common(sc, 0);
	tlp_add_srom_media(sc, TULIP_ROM_MB_21142_SIA, tlp_sia_get, tlp_sia_set, codes, n);
	// The manual entry has no media code, so its register values are given here instead of coming
	// from the table.
	if (manual) {
		struct tulip_21x4x_media *tm = new_record();
		tm->tm_type = TULIP_ROM_MB_21142_SIA;
		tm->tm_name = "manual";
		tm->tm_get = tlp_sia_get;
		tm->tm_set = tlp_sia_set;
		tm->tm_siaconn = 0x3041;
		tm->tm_siatxrx = 0;
		tm->tm_siagen = 0x0006;
		ifmedia_add(&sc->sc_mii.mii_media, IFM_ETHER | IFM_MANUAL |
		    (int)((unsigned)sc->sc_tlp_minst << IFM_INSTANCE_SHIFT), 0, tm);
	}
	ifmedia_set(&sc->sc_mii.mii_media, IFM_ETHER | def);
	tlp_print_media(sc);
}

void
tlp_21040_tmsw_init(struct tlp_softc *sc)
{
	static const uint8_t codes[] = {0, 4, 2};
	tlp_21040_tmsw_init_common(sc, codes, 3, IFM_10_T, true);
}

void
tlp_21040_tp_tmsw_init(struct tlp_softc *sc)
{
	static const uint8_t codes[] = {0, 4};
	tlp_21040_tmsw_init_common(sc, codes, 2, IFM_10_T, false);
}

void
tlp_21040_auibnc_tmsw_init(struct tlp_softc *sc)
{
	static const uint8_t codes[] = {2};
	tlp_21040_tmsw_init_common(sc, codes, 1, IFM_10_5, false);
}

// An unknown connection type falls back to 10baseT. The result need not be on the list, since
// set_default replaces a medium the ROM did not offer.
int
tlp_21041_conntype_media(int conntype)
{
	switch (conntype) {
	case 0x0001: return IFM_10_2;
	case 0x0002: return IFM_10_5;
	case 0x0204: return IFM_10_T | IFM_FDX;
	default: return IFM_10_T;
	}
}

void
tlp_21041_tmsw_init(struct tlp_softc *sc)
{
	static const uint8_t codes[] = {0, 4, 1, 2};
	struct ifmedia *im = &sc->sc_mii.mii_media;
	media_init_common(sc, 0);

	const int leaf = tlp_isv_srom_leaf(sc, nullptr);
	// Without a leaf, offer all four media the chip knows, with the table's register values.
	if (leaf < 0) {
		tlp_add_srom_media(sc, TULIP_ROM_MB_21142_SIA, tlp_sia_get, tlp_sia_set, codes, 4);
		ifmedia_set(im, IFM_ETHER | IFM_10_T);
		tlp_print_media(sc);
		return;
	}

	const uint8_t *rom = sc->sc_srom;
	const int len = tlp_srom_len(sc);
	// The leaf holds a connection-type word, a block count and then the blocks, which start at
	// leaf + 3.
	const int conntype = rom_word(rom, leaf);
	const int count = rom[leaf + 2];
	int mb = leaf + 3;
	for (int m = 0; m < count; m++) {
		// A block is one byte, or seven when bit 6 announces three register words. In a 128-byte
		// image a long block at 122 would need 129 bytes and ends the walk; a short one there is
		// fine. The first test keeps rom[mb] from being read past the end. Media already added
		// stay.
		if (mb >= len || ((rom[mb] & 0x40) && mb + 7 > len)) {
			printf("%s: truncated SROM media block\n", sc->sc_dev.dv_xname);
			break;
		}
		const uint8_t code = rom[mb] & 0x3f;
		const bool custom = (rom[mb] & 0x40) != 0;
		const int at = mb;
		// Advance before the code is judged, so that skipping an unknown medium still lands on the
		// next block.
		mb += custom ? 7 : 1;
		// The four codes let through are all in the table, so the lookup below cannot return null.
		if (code != 0 && code != 1 && code != 2 && code != 4) {
			printf("%s: unknown media code 0x%02x\n", sc->sc_dev.dv_xname, code);
			continue;
		}
		const struct tulip_srom_to_ifmedia *tsti = tlp_srom_to_ifmedia(code);
		struct tulip_21x4x_media *tm = new_record();
		tm->tm_type = TULIP_ROM_MB_21142_SIA;
		tm->tm_get = tlp_sia_get;
		tm->tm_set = tlp_sia_set;
		tlp_srom_media_info(sc, tsti, tm);
		// The ROM's words must come after tlp_srom_media_info, which would otherwise overwrite
		// them with the table's values.
		if (custom) {
			tm->tm_siaconn = (uint32_t)rom_word(rom, at + 1);
			tm->tm_siatxrx = (uint32_t)rom_word(rom, at + 3);
			tm->tm_siagen = (uint32_t)rom_word(rom, at + 5);
		}
		ifmedia_add(im, media_word(sc, tsti), 0, tm);
	}
	if (tailq_first(&im->im_entries) == nullptr) {
		printf("%s: no media found!\n", sc->sc_dev.dv_xname);
		// This entry has no record, and tlp_print_media panics on such an entry unless it is the
		// automatic one; hence the return before printing.
		ifmedia_add(im, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(im, IFM_ETHER | IFM_NONE);
		return;
	}
	set_default(sc, IFM_ETHER | tlp_21041_conntype_media(conntype));
	tlp_print_media(sc);
}

/* --- the ISV ROM's media blocks ------------------------------------------------- */

/*
 * An MII PHY a ROM block announces: its sequences, the PHY and the media it serves.
 * False when the sequences run past the block.
 */
bool
isv_mii_block(struct tlp_softc *sc, int type, const uint8_t *rom, int d, int end,
    int &defmedia)
{
	struct mii_host *mii = &sc->sc_mii;
	const int unit = type == TULIP_ROM_MB_21142_MII ? 2 : 1;	/* sequence element bytes */
	/* PHY number, then a counted sequence, then another: each must lie inside the block. */
	if (d + 2 > end)
		return false;
	{
		const int phyno = rom[d];
		const int gplen = rom[d + 1];
		const int gpoff = d + 2;
		// The extra byte is the reset count that follows the first sequence. With two-byte
		// elements, d = 40 and a count of 3, the sequence fills 42 to 47 and the reset count sits
		// at 48, so end must be at least 49.
		if (gpoff + unit * gplen + 1 > end)
			return false;
		const int resetlen = rom[gpoff + unit * gplen];
		const int resetoff = gpoff + unit * gplen + 1;
		if (resetoff + unit * resetlen > end)
			return false;

		sc->sc_media_seen |= 1 << type;
		struct tulip_21x4x_media *tm = new_record();
		tm->tm_type = type;
		tm->tm_get = tlp_mii_getmedia;
		tm->tm_set = tlp_mii_setmedia;
		tm->tm_opmode = OPMODE_PS;
		tm->tm_phyno = phyno;
		// Lengths count elements, not bytes, and the offsets point into the ROM image. The
		// sequences are not copied, so the record is only usable together with that image.
		tm->tm_gp_length = gplen;
		tm->tm_gp_offset = gpoff;
		tm->tm_reset_length = resetlen;
		tm->tm_reset_offset = resetoff;
		if (type == TULIP_ROM_MB_21140_MII) {
			// The first MII block decides the reset routine; a later block or an earlier choice is
			// not overridden.
			if (sc->sc_reset == nullptr)
				sc->sc_reset = tlp_21140_reset;
			tlp_21140_mii_sequences(sc, tm);
		} else {
			if (sc->sc_reset == nullptr)
				sc->sc_reset = tlp_21142_reset;
			tlp_21142_mii_sequences(sc, tm);
		}

		// The sequences above run before this probe. The PHY number is passed as an offset, its
		// position among the PHYs found rather than its MII address, and so the search below
		// compares mii_offset.
		mii_attach(&sc->sc_dev, mii, BMSR_DEFCAPMASK, -1, phyno, 0);
		struct mii_phy *phy;
		for (phy = list_first(&mii->mii_phys); phy != nullptr;
		    phy = list_next(phy, &mii_phy::mii_link))
			if (phy->mii_offset == phyno)
				break;
		if (phy == nullptr) {
			printf("%s: unable to configure MII\n", sc->sc_dev.dv_xname);
			// No entry refers to the record yet, so it must be freed here. The block itself was
			// well formed, and returning true lets the walk go on to the next one.
			free(tm, M_DEVBUF);
			return true;
		}
		sc->sc_flags |= TULIPF_HAS_MII;
		sc->sc_tick = tlp_mii_tick;
		// All entries of this PHY share the one record, which is why tlp_delete_media has to guard
		// against freeing it twice.
		for (struct ifmedia_entry *ife = tailq_first(&mii->mii_media.im_entries);
		    ife != nullptr; ife = tailq_next(ife, &ifmedia_entry::ime_link))
			if (IFM_INSTANCE(ife->ime_word) == phy->mii_inst)
				ife->ime_aux = tm;
		// With several MII blocks, the last PHY that attached supplies the default.
		defmedia = IFM_ETHER | IFM_AUTO |
		    (int)((unsigned)phy->mii_inst << IFM_INSTANCE_SHIFT);
		return true;
	}
}

/*
 * One media block at offset p; its length into blen. False when the image does not hold
 * the block whole, or the block not what its type needs, which ends the walk.
 */
bool
isv_block(struct tlp_softc *sc, int p, int &blen, int &defmedia)
{
	const uint8_t *rom = sc->sc_srom;
	const int len = tlp_srom_len(sc);
	int type, d;
	if (rom[p] & 0x80) {
		// The low seven bits do not count the length byte itself. A first byte of 0x88 gives blen
		// 9: length, type and seven data bytes, just what a SYM block needs. 0x80 gives 1, leaving
		// no room for a type, and is refused.
		blen = (rom[p] & 0x7f) + 1;
		if (blen < 2 || p + blen > len)
			return false;
		type = rom[p + 1] & 0x3f;
		d = p + 2;
	} else {
		// A compact block has no length or type byte. It is always four bytes of 21140 port data,
		// with the media code first.
		blen = 4;
		if (p + blen > len)
			return false;
		type = TULIP_ROM_MB_21140_GPR;
		d = p;
	}
	const int end = p + blen;
	struct ifmedia *im = &sc->sc_mii.mii_media;

	switch (type) {
	case TULIP_ROM_MB_21140_GPR: {
		if (d + 4 > end)
			return false;
		// Must come before the block type is marked as seen, because tlp_get_minst reads
		// sc_media_seen to learn whether an instance has been assigned. The SIA and SYM cases keep
		// the same order.
		tlp_get_minst(sc);
		sc->sc_media_seen |= 1 << TULIP_ROM_MB_21140_GPR;
		const struct tulip_srom_to_ifmedia *tsti = tlp_srom_to_ifmedia(rom[d] & 0x3f);
		// An unknown code only drops this medium: the break leads to a true return and the walk
		// continues.
		if (tsti == nullptr)
			break;
		struct tulip_21x4x_media *tm = new_record();
		tm->tm_type = TULIP_ROM_MB_21140_GPR;
		tm->tm_get = tlp_21140_gpio_get;
		tm->tm_set = tlp_21140_gpio_set;
		tlp_srom_media_info(sc, tsti, tm);
		tm->tm_gpdata = rom[d + 1];
		const int cmd = rom_word(rom, d + 2);
		// The table supplies only the duplex bit; the port bits come from the command word. For
		// example, cmd 0x0061 becomes 0x01840000.
		tm->tm_opmode = (tsti->tsti_opmode & OPMODE_FD) | ((uint32_t)(cmd & 0x71) << 18);
		link_from_command(tm, cmd, 0);
		ifmedia_add(im, media_word(sc, tsti), 0, tm);
		break;
	}
	case TULIP_ROM_MB_21140_MII:
	case TULIP_ROM_MB_21142_MII:
		if (!isv_mii_block(sc, type, rom, d, end, defmedia))
			return false;
		break;
	case TULIP_ROM_MB_21142_SIA: {
		const bool custom = d < end && (rom[d] & 0x40);
		// Five bytes hold the code and two port words; bit 6 of the code adds three SIA words
		// between them, making eleven. The d < end test above guards the read of that bit.
		if (d + 5 + (custom ? 6 : 0) > end)
			return false;
		tlp_get_minst(sc);
		sc->sc_media_seen |= 1 << TULIP_ROM_MB_21142_SIA;
		const struct tulip_srom_to_ifmedia *tsti = tlp_srom_to_ifmedia(rom[d] & 0x3f);
		if (tsti == nullptr)
			break;
		struct tulip_21x4x_media *tm = new_record();
		tm->tm_type = TULIP_ROM_MB_21142_SIA;
		tm->tm_get = tlp_sia_get;
		tm->tm_set = tlp_sia_set;
		tlp_srom_media_info(sc, tsti, tm);
		int q = d + 1;
		if (custom) {
			tm->tm_siaconn = (uint32_t)rom_word(rom, q);
			tm->tm_siatxrx = (uint32_t)rom_word(rom, q + 2);
			tm->tm_siagen = (uint32_t)rom_word(rom, q + 4);
			q += 6;
		}
		// Both port words go to the upper half of CSR15, so that tlp_sia_media can OR them with
		// tm_siagen in the lower half.
		tm->tm_gpctl = (uint32_t)rom_word(rom, q) << 16;
		tm->tm_gpdata = (uint32_t)rom_word(rom, q + 2) << 16;
		ifmedia_add(im, media_word(sc, tsti), 0, tm);
		break;
	}
	case TULIP_ROM_MB_21143_SYM: {
		if (d + 7 > end)
			return false;
		tlp_get_minst(sc);
		sc->sc_media_seen |= 1 << TULIP_ROM_MB_21143_SYM;
		const struct tulip_srom_to_ifmedia *tsti = tlp_srom_to_ifmedia(rom[d] & 0x3f);
		if (tsti == nullptr)
			break;
		struct tulip_21x4x_media *tm = new_record();
		tm->tm_type = TULIP_ROM_MB_21143_SYM;
		tm->tm_get = tlp_sia_get;
		tm->tm_set = tlp_sia_set;
		tlp_srom_media_info(sc, tsti, tm);
		tm->tm_gpctl = (uint32_t)rom_word(rom, d + 1) << 16;
		tm->tm_gpdata = (uint32_t)rom_word(rom, d + 3) << 16;
		const int cmd = rom_word(rom, d + 5);
		tm->tm_opmode = (tsti->tsti_opmode & OPMODE_FD) | ((uint32_t)(cmd & 0x71) << 18);
		/* The port's pins sit in CSR15's upper half, where the port data goes. */
		link_from_command(tm, cmd, 16);
		ifmedia_add(im, media_word(sc, tsti), 0, tm);
		break;
	}
	// Nothing is taken from a reset block, but its length is already in blen, so the walk steps
	// over it.
	case TULIP_ROM_MB_21143_RESET:
		printf("%s: 21143 reset block\n", sc->sc_dev.dv_xname);
		break;
	default:
		printf("%s: unknown ISV media block type 0x%02x\n", sc->sc_dev.dv_xname, type);
		break;
	}
	return true;
}

void
tlp_2114x_isv_tmsw_init(struct tlp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mii_host *mii = &sc->sc_mii;
	struct ifmedia *im = &mii->mii_media;

	mii->mii_ifp = ifp;
	mii->mii_readreg = tlp_bitbang_mii_readreg;
	mii->mii_writereg = tlp_bitbang_mii_writereg;
	mii->mii_statchg = sc->sc_statchg;
	// Ignoring the instance lets set_default find a medium by type whichever instance its block
	// was given.
	media_init_common(sc, (int)IFM_INSTANCE_MASK);

	const int leaf = tlp_isv_srom_leaf(sc, nullptr);
	if (leaf < 0) {
		printf("%s: unable to locate info leaf in SROM\n", sc->sc_dev.dv_xname);
		return;
	}
	const uint8_t *rom = sc->sc_srom;
	const int len = tlp_srom_len(sc);
	int p = leaf + 2;
	// The direction byte sits between the connection type and the count. Missing it would make the
	// count, and every block after it, start one byte off. The bound p + 1 covers both bytes.
	if (leaf_has_gp_dir(sc->sc_chip)) {
		if (p + 1 >= len) {
			printf("%s: truncated SROM media block\n", sc->sc_dev.dv_xname);
			return;
		}
		sc->sc_gp_dir = rom[p++];
	}
	const int count = rom[p++];
	if (count == 0) {
		/* No blocks: the board's PHY is on the serial interface. */
		sc->sc_mediasw = &tlp_sio_mii_mediasw;
		// The switch is replaced before its init runs, so later get and set calls go to the new
		// one as well.
		sc->sc_mediasw->tmsw_init(sc);
		return;
	}

	int defmedia = 0;
	for (int m = 0; m < count; m++) {
		int blen = 0;
		// The count is the ROM's own claim, so the offset is tested before each block. A bad block
		// ends the walk, and what was listed before it is still used.
		if (p >= len || !isv_block(sc, p, blen, defmedia)) {
			printf("%s: truncated SROM media block\n", sc->sc_dev.dv_xname);
			break;
		}
		p += blen;
	}

	if (tailq_first(&im->im_entries) == nullptr) {
		printf("%s: no media found!\n", sc->sc_dev.dv_xname);
		ifmedia_add(im, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(im, IFM_ETHER | IFM_NONE);
		return;
	}

	// Zero means no MII block yielded a PHY, since a PHY always sets a default. Only then does the
	// chip type decide.
	if (defmedia == 0) {
		switch (sc->sc_chip) {
		case TULIP_CHIP_21140:
		case TULIP_CHIP_21140A:
			defmedia = IFM_ETHER | IFM_10_T;	/* when listed, else the first */
			break;
		case TULIP_CHIP_21142:
		case TULIP_CHIP_21143:
		case TULIP_CHIP_MX98713A:
		case TULIP_CHIP_MX98715:
		case TULIP_CHIP_MX98715A:
		case TULIP_CHIP_MX98715AEC_X:
		case TULIP_CHIP_MX98725:
			add_nway_auto(sc);
			defmedia = IFM_ETHER | IFM_AUTO;
			break;
		default:
			/* 82C168, 82C169, 82C115, MX98713 and the rest */
			defmedia = IFM_ETHER | IFM_10_T;
			break;
		}
	}
	set_default(sc, defmedia);
	// PHY media are left out of the printed list, so with only MII blocks there would be nothing
	// after the device name.
	if (sc->sc_media_seen &
	    ~((1 << TULIP_ROM_MB_21140_MII) | (1 << TULIP_ROM_MB_21142_MII)))
		tlp_print_media(sc);
	// Comes last because it trims the records already on the list.
	tlp_sia_fixup(sc);
}

/* --- 82C115 and Macronix ------------------------------------------------------- */

void
tlp_pmac_tmsw_init(struct tlp_softc *sc)
{
	static const uint8_t port_codes[] = {0, 4, 3, 5};
	static const uint8_t sia_codes[] = {0, 4};
	static const uint8_t sym_codes[] = {3, 5};
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mii_host *mii = &sc->sc_mii;
	struct ifmedia *im = &mii->mii_media;

	mii->mii_ifp = ifp;
	mii->mii_readreg = tlp_bitbang_mii_readreg;
	mii->mii_writereg = tlp_bitbang_mii_writereg;
	mii->mii_statchg = sc->sc_statchg;
	media_init_common(sc, 0);

	// A PHY takes precedence on these two chips: any that answers ends the init here, and the
	// built-in media are listed only when none is found.
	if (sc->sc_chip == TULIP_CHIP_MX98713 || sc->sc_chip == TULIP_CHIP_MX98713A) {
		mii_attach(&sc->sc_dev, mii, BMSR_DEFCAPMASK, -1, -1, 0);
		if (list_first(&mii->mii_phys) != nullptr) {
			// The PHY's entries carry no record here, so the record-based get and set would do
			// nothing with them. This switch calls the MII routines directly and keeps the same
			// init.
			sc->sc_mediasw = &tlp_pmac_mii_mediasw;
			sc->sc_flags |= TULIPF_HAS_MII;
			sc->sc_tick = tlp_mii_tick;
			sc->sc_preinit = tlp_2114x_mii_preinit;
			ifmedia_set(im, IFM_ETHER | IFM_AUTO);
			return;
		}
	}

	int defmedia;
	// The MX98713 is driven through the general-purpose port like a 21140. The rest use the SIA
	// for 10 Mb/s, SYM for 100 Mb/s and built-in negotiation as the default.
	if (sc->sc_chip == TULIP_CHIP_MX98713) {
		tlp_add_srom_media(sc, TULIP_ROM_MB_21140_GPR, tlp_21140_gpio_get,
		    tlp_21140_gpio_set, port_codes, 4);
		defmedia = IFM_ETHER | IFM_10_T;
	} else {
		tlp_add_srom_media(sc, TULIP_ROM_MB_21142_SIA, tlp_sia_get, tlp_sia_set,
		    sia_codes, 2);
		tlp_add_srom_media(sc, TULIP_ROM_MB_21143_SYM, tlp_sia_get, tlp_sia_set,
		    sym_codes, 2);
		add_nway_auto(sc);
		defmedia = IFM_ETHER | IFM_AUTO;
	}
	ifmedia_set(im, defmedia);
	tlp_print_media(sc);
	tlp_sia_fixup(sc);
	// Reset the chip once now, and keep the routine for later resets.
	tlp_pmac_reset(sc);
	sc->sc_reset = tlp_pmac_reset;
}

} // namespace

const struct tulip_mediasw tlp_21040_mediasw = {
	tlp_21040_tmsw_init, tlp_sia_get, tlp_sia_set,
};
const struct tulip_mediasw tlp_21040_tp_mediasw = {
	tlp_21040_tp_tmsw_init, tlp_sia_get, tlp_sia_set,
};
const struct tulip_mediasw tlp_21040_auibnc_mediasw = {
	tlp_21040_auibnc_tmsw_init, tlp_sia_get, tlp_sia_set,
};
const struct tulip_mediasw tlp_21041_mediasw = {
	tlp_21041_tmsw_init, tlp_sia_get, tlp_sia_set,
};
// One ROM may list port, SIA, SYM and MII media together, so get and set go through the current
// record's own routines.
const struct tulip_mediasw tlp_2114x_isv_mediasw = {
	tlp_2114x_isv_tmsw_init, tlp_2114x_isv_tmsw_get, tlp_2114x_isv_tmsw_set,
};
const struct tulip_mediasw tlp_pmac_mediasw = {
	tlp_pmac_tmsw_init, tlp_2114x_isv_tmsw_get, tlp_2114x_isv_tmsw_set,
};
const struct tulip_mediasw tlp_pmac_mii_mediasw = {
	tlp_pmac_tmsw_init, tlp_mii_getmedia, tlp_mii_setmedia,
};

const struct tulip_srom_to_ifmedia *
tlp_srom_to_ifmedia(uint8_t code)
{
	// The end is marked by a null name and not by code 0, which is 10baseT.
	for (const struct tulip_srom_to_ifmedia *tsti = tulip_srom_to_ifmedia_table;
	    tsti->tsti_name != nullptr; tsti++)
		if (tsti->tsti_srom == code)
			return tsti;
	return nullptr;
}

void
tlp_srom_media_info(struct tlp_softc *sc, const struct tulip_srom_to_ifmedia *tsti,
    struct tulip_21x4x_media *tm)
{
	tm->tm_name = tsti->tsti_name;
	tm->tm_opmode = tsti->tsti_opmode;
	// Capabilities add up over the media listed: 10baseT and 100baseTX give 0x0800 | 0x2000 =
	// 0x2800.
	sc->sc_sia_cap |= tsti->tsti_sia_cap;
	switch (sc->sc_chip) {
	case TULIP_CHIP_DE425:
	case TULIP_CHIP_21040:
		tm->tm_siaconn = tsti->tsti_21040_siaconn;
		tm->tm_siatxrx = tsti->tsti_21040_siatxrx;
		tm->tm_siagen = tsti->tsti_21040_siagen;
		break;
	case TULIP_CHIP_21041:
		tm->tm_siaconn = tsti->tsti_21041_siaconn;
		tm->tm_siatxrx = tsti->tsti_21041_siatxrx;
		tm->tm_siagen = tsti->tsti_21041_siagen;
		break;
	case TULIP_CHIP_21142:
	case TULIP_CHIP_21143:
	case TULIP_CHIP_82C115:
	case TULIP_CHIP_MX98715:
	case TULIP_CHIP_MX98715A:
	case TULIP_CHIP_MX98715AEC_X:
	case TULIP_CHIP_MX98725:
		tm->tm_siaconn = tsti->tsti_21142_siaconn;
		tm->tm_siatxrx = tsti->tsti_21142_siatxrx;
		tm->tm_siagen = tsti->tsti_21142_siagen;
		break;
	// Chips without a case keep the SIA values already in the record, which are zero for a new
	// one.
	default:
		break;
	}
}

void
tlp_add_srom_media(struct tlp_softc *sc, int type,
    void (*get)(struct tlp_softc *, struct if_media_request *), int (*set)(struct tlp_softc *),
    const uint8_t *list, int cnt)
{
	// Codes missing from the table are skipped silently. The caller's type and routines apply to
	// every medium on the list.
	for (int i = 0; i < cnt; i++) {
		const struct tulip_srom_to_ifmedia *tsti = tlp_srom_to_ifmedia(list[i]);
		if (tsti == nullptr)
			continue;
		struct tulip_21x4x_media *tm = new_record();
		tlp_srom_media_info(sc, tsti, tm);
		tm->tm_type = type;
		tm->tm_get = get;
		tm->tm_set = set;
		ifmedia_add(&sc->sc_mii.mii_media, media_word(sc, tsti), 0, tm);
	}
}

// All non-MII media share one instance, taken when the first of them appears. For port, MII, port
// blocks, the first port block takes a new number; the last finds its kind already seen and reuses
// it.
void
tlp_get_minst(struct tlp_softc *sc)
{
	const int mii_kinds = (1 << TULIP_ROM_MB_21140_MII) | (1 << TULIP_ROM_MB_21142_MII);
	if ((sc->sc_media_seen & ~mii_kinds) == 0)
		sc->sc_tlp_minst = sc->sc_mii.mii_instance++;
}

void
tlp_print_media(struct tlp_softc *sc)
{
	const char *sep = "";
	printf("%s: ", sc->sc_dev.dv_xname);
	for (struct ifmedia_entry *ife = tailq_first(&sc->sc_mii.mii_media.im_entries);
	    ife != nullptr; ife = tailq_next(ife, &ifmedia_entry::ime_link)) {
		struct tulip_21x4x_media *tm = record_of(ife);
		const char *name;
		// Only an automatic entry may lack a record; any other stops the kernel, so callers must
		// not print a list holding the none medium.
		if (tm == nullptr) {
			if ((ife->ime_word & IFM_SUBTYPE_MASK) != IFM_AUTO)
				panic("tlp_print_media");
			name = "auto";
		} else {
			/* A PHY prints its own media. */
			if (tm->tm_type == TULIP_ROM_MB_21140_MII ||
			    tm->tm_type == TULIP_ROM_MB_21142_MII)
				continue;
			name = tm->tm_name;
		}
		printf("%s%s", sep, name);
		sep = ", ";
	}
	printf("\n");
}

/* One record may hang on several entries (a PHY's): free each once, then the entries. */
void
tlp_delete_media(struct tlp_softc *sc)
{
	struct ifmedia *im = &sc->sc_mii.mii_media;
	for (struct ifmedia_entry *ife = tailq_first(&im->im_entries); ife != nullptr;
	    ife = tailq_next(ife, &ifmedia_entry::ime_link)) {
		// Clearing from this entry onward is enough, as earlier entries were cleared in their own
		// turn. The entries must outlive the loop, so they are deleted only after it.
		void *aux = ife->ime_aux;
		if (aux == nullptr)
			continue;
		for (struct ifmedia_entry *o = ife; o != nullptr;
		    o = tailq_next(o, &ifmedia_entry::ime_link))
			if (o->ime_aux == aux)
				o->ime_aux = nullptr;
		free(aux, M_DEVBUF);
	}
	ifmedia_delete_instance(im, IFM_INST_ANY);
}

void
tlp_sia_get(struct tlp_softc *sc, struct if_media_request *req)
{
	// The flags must be refreshed first, since report_link reads nothing but them.
	tlp_sia_update_link(sc);
	report_link(sc, req);
}

void
tlp_21140_gpio_get(struct tlp_softc *sc, struct if_media_request *req)
{
	tlp_21140_gpio_update_link(sc);
	report_link(sc, req);
}

int
tlp_sia_set(struct tlp_softc *sc)
{
	return tlp_sia_media(sc, sc->sc_mii.mii_media.im_current);
}

int
tlp_sia_media(struct tlp_softc *sc, struct ifmedia_entry *ife)
{
	struct tulip_21x4x_media *tm = record_of(ife);
	/* The none medium has nothing to program. */
	if (tm == nullptr)
		return 0;
	delay(20000);
	// Transmit and receive must be stopped before the serial interface is taken down and the port
	// bits change beneath them.
	tlp_idle(sc, OPMODE_ST | OPMODE_SR);
	// Zero holds the SIA in reset while its other registers are loaded. The connection value is
	// written last, so the interface starts only with the complete settings.
	TULIP_WRITE(sc, CSR_SIACONN, 0);
	delay(1000);
	TULIP_WRITE(sc, CSR_SIATXRX, tm->tm_siatxrx);
	if (is_2114x_sia(sc->sc_chip)) {
		// Pin directions go out first, then the pin levels. Both writes repeat tm_siagen because
		// the two halves share one register.
		TULIP_WRITE(sc, CSR_SIAGEN, tm->tm_gpctl | tm->tm_siagen);
		TULIP_WRITE(sc, CSR_SIAGEN, tm->tm_gpdata | tm->tm_siagen);
	} else
		TULIP_WRITE(sc, CSR_SIAGEN, tm->tm_siagen);
	TULIP_WRITE(sc, CSR_SIACONN, tm->tm_siaconn);
	// Only the media bits are replaced. Storing the result in sc_opmode lets
	// tlp_2114x_isv_tmsw_set see later which port is in use.
	sc->sc_opmode = (sc->sc_opmode & ~OPMODE_MEDIA_MASK) | tm->tm_opmode;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
	return 0;
}

int
tlp_21140_gpio_set(struct tlp_softc *sc)
{
	struct tulip_21x4x_media *tm = record_of(sc->sc_mii.mii_media.im_current);
	if (tm == nullptr)
		return 0;
	tlp_idle(sc, OPMODE_ST | OPMODE_SR);
	// Bit 8 marks a write of pin directions. The next write sets the levels; tm_gpdata comes from
	// a single ROM byte or stays 0, so it cannot set that bit.
	TULIP_WRITE(sc, CSR_SIASTAT, sc->sc_gp_dir | 0x100);
	delay(10);
	TULIP_WRITE(sc, CSR_SIASTAT, tm->tm_gpdata);
	sc->sc_opmode = (sc->sc_opmode & ~OPMODE_MEDIA_MASK) | tm->tm_opmode;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
	return 0;
}

void
tlp_sia_fixup(struct tlp_softc *sc)
{
	if (!chip_in(sc->sc_chip, TULIP_CHIP_82C115, TULIP_CHIP_MX98713A, TULIP_CHIP_MX98715,
	    TULIP_CHIP_MX98715A, TULIP_CHIP_MX98715AEC_X, TULIP_CHIP_MX98725))
		return;
	for (struct ifmedia_entry *ife = tailq_first(&sc->sc_mii.mii_media.im_entries);
	    ife != nullptr; ife = tailq_next(ife, &ifmedia_entry::ime_link)) {
		struct tulip_21x4x_media *tm = record_of(ife);
		if (tm == nullptr)
			continue;
		// Keeps only the listed bits, so a second pass changes nothing. The table's 10baseT values
		// 0x7f3f and 0x0008 become 0x1106 and 0.
		tm->tm_siaconn &= 0x0001;
		tm->tm_siatxrx &= 0x711c6;
		tm->tm_siagen &= 0x0037;
	}
}

void
tlp_2114x_isv_tmsw_get(struct tlp_softc *sc, struct if_media_request *req)
{
	struct tulip_21x4x_media *tm = record_of(sc->sc_mii.mii_media.im_current);
	// Without a record there is no routine to call, so report the none medium with no valid
	// status.
	if (tm == nullptr) {
		req->imr_status = 0;
		req->imr_active = IFM_ETHER | IFM_NONE;
		return;
	}
	tm->tm_get(sc, req);
}

int
tlp_2114x_isv_tmsw_set(struct tlp_softc *sc)
{
	struct tulip_21x4x_media *tm = record_of(sc->sc_mii.mii_media.im_current);
	if (tm == nullptr)
		return 0;
	/* Other port bits need the chip reset: only a whole init applies them. */
	if ((sc->sc_opmode & OPMODE_MEDIA_MASK) == tm->tm_opmode)
		return tm->tm_set(sc);
	return tlp_init(&sc->sc_ethercom.ec_if);
}

KERNEL_END
