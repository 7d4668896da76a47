/*
 * The tulip's serial ROM: reading it over the MicroWire lines of CSR9, recognising the
 * standard layout by its CRC, finding this controller's entry, and the Ethernet address
 * in the standard and the two older layouts.
 *
 * The image comes from a part on the board and can hold anything: every offset and count
 * taken from it is checked against the bytes actually read.
 */
#include "kern/systm.h"
#include "kern/malloc.h"
#include "net/if_ether.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

KERNEL_BEGIN

int tlp_srom_debug = 0;

namespace {

constexpr int SROM_DEFAULT_ADDRBITS = 6;

inline void
srom_emit(struct tlp_softc *sc, uint32_t x)
{
	TULIP_WRITE(sc, CSR_MIIROM, x);
	delay(2);
}

/* Shifts the read opcode 110 out, leaving miirom as it was after the last bit. */
void
srom_opcode_read(struct tlp_softc *sc, uint32_t &miirom)
{
	static const int bits[3] = {1, 1, 0};
	for (int b : bits) {
		if (b)
			miirom |= MIIROM_SROMDI;
		else
			miirom &= ~MIIROM_SROMDI;
		srom_emit(sc, miirom);
		srom_emit(sc, miirom | MIIROM_SROMSK);
		srom_emit(sc, miirom);
	}
}

inline int
rom_word(const uint8_t *rom, int off)
{
	return rom[off] | (rom[off + 1] << 8);
}

} // namespace

void
tlp_srom_idle(struct tlp_softc *sc)
{
	uint32_t miirom = MIIROM_SR;
	srom_emit(sc, miirom);
	miirom |= MIIROM_RD;
	srom_emit(sc, miirom);
	miirom |= MIIROM_SROMCS;
	srom_emit(sc, miirom);
	srom_emit(sc, miirom | MIIROM_SROMSK);
	for (int i = 0; i < 32; i++) {
		srom_emit(sc, miirom);
		srom_emit(sc, miirom | MIIROM_SROMSK);
	}
	srom_emit(sc, miirom);
	miirom &= ~MIIROM_SROMCS;
	srom_emit(sc, miirom);
	srom_emit(sc, 0);
}

int
tlp_srom_size(struct tlp_softc *sc)
{
	uint32_t miirom = MIIROM_SR;
	srom_emit(sc, miirom);
	miirom |= MIIROM_RD;
	srom_emit(sc, miirom);
	miirom |= MIIROM_SROMCS;
	srom_emit(sc, miirom);

	srom_opcode_read(sc, miirom);

	int x;
	for (x = 1; x <= 12; x++) {
		miirom &= ~MIIROM_SROMDI;
		srom_emit(sc, miirom);
		srom_emit(sc, miirom | MIIROM_SROMSK);
		/* The ROM pulls data out low once it has a whole address. */
		if ((TULIP_READ(sc, CSR_MIIROM) & MIIROM_SROMDO) == 0)
			break;
		srom_emit(sc, miirom);
	}

	miirom &= ~(MIIROM_SROMCS | MIIROM_SROMDI);
	srom_emit(sc, miirom);
	srom_emit(sc, 0);

	if (x < 4 || x > 12) {
		printf("%s: broken MicroWire interface detected; setting SROM size to 1Kb\n",
		    sc->sc_dev.dv_xname);
		return SROM_DEFAULT_ADDRBITS;
	}
	if (tlp_srom_debug)
		printf("%s: SROM size is 2^%d*16 bits (%d bytes)\n", sc->sc_dev.dv_xname, x,
		    (1 << (x + 4)) >> 3);
	return x;
}

int
tlp_read_srom(struct tlp_softc *sc)
{
	tlp_srom_idle(sc);
	sc->sc_srom_addrbits = tlp_srom_size(sc);
	const int size = 2 << sc->sc_srom_addrbits;
	sc->sc_srom = static_cast<uint8_t *>(malloc((unsigned long)size, M_DEVBUF, M_WAITOK));

	uint32_t miirom = MIIROM_SR;
	srom_emit(sc, miirom);
	miirom |= MIIROM_RD;
	srom_emit(sc, miirom);

	for (int i = 0; i < size; i += 2) {
		const int addr = i >> 1;
		miirom |= MIIROM_SROMCS;
		srom_emit(sc, miirom);
		srom_opcode_read(sc, miirom);
		for (int x = sc->sc_srom_addrbits; x > 0; x--) {
			if (addr & (1 << (x - 1)))
				miirom |= MIIROM_SROMDI;
			else
				miirom &= ~MIIROM_SROMDI;
			srom_emit(sc, miirom);
			srom_emit(sc, miirom | MIIROM_SROMSK);
			srom_emit(sc, miirom);
		}
		unsigned datain = 0;
		for (int x = 16; x > 0; x--) {
			srom_emit(sc, miirom | MIIROM_SROMSK);
			if (TULIP_READ(sc, CSR_MIIROM) & MIIROM_SROMDO)
				datain |= 1u << (x - 1);
			srom_emit(sc, miirom);
		}
		sc->sc_srom[i] = (uint8_t)(datain & 0xff);
		sc->sc_srom[i + 1] = (uint8_t)(datain >> 8);
		miirom &= ~(MIIROM_SROMCS | MIIROM_SROMDI);
		srom_emit(sc, miirom);
	}

	srom_emit(sc, 0);
	tlp_srom_idle(sc);

	if (tlp_srom_debug) {
		printf("SROM CONTENTS:");
		for (int i = 0; i < size; i++) {
			if ((i % 8) == 0)
				printf("\n\t");
			printf("0x%02x ", sc->sc_srom[i]);
		}
		printf("\n");
	}
	return 1;
}

int
tlp_srom_len(const struct tlp_softc *sc)
{
	return sc->sc_srom != nullptr ? 2 << sc->sc_srom_addrbits : 0;
}

int
tlp_srom_crcok(const uint8_t *romdata)
{
	uint32_t crc = ether_crc32_le(romdata, TULIP_ROM_CRC32_CHECKSUM);
	crc = (crc & 0xffff) ^ 0xffff;
	if (crc == (uint32_t)rom_word(romdata, TULIP_ROM_CRC32_CHECKSUM))
		return 1;
	/* Some boards keep the CRC of the first 94 bytes instead. */
	crc = ether_crc32_le(romdata, TULIP_ROM_CRC32_CHECKSUM1);
	crc = (crc & 0xffff) ^ 0xffff;
	if (crc == (uint32_t)rom_word(romdata, TULIP_ROM_CRC32_CHECKSUM1))
		return 1;
	return 0;
}

int
tlp_isv_srom(const uint8_t *romdata)
{
	if (tlp_srom_crcok(romdata))
		return 1;

	/* Version-1 ROMs may have no CRC; they then have a zero identification block. */
	const int cksum = rom_word(romdata, TULIP_ROM_CRC32_CHECKSUM);
	if (cksum != 0 && cksum != 0xffff)
		return 0;
	for (int i = 0; i < TULIP_ROM_SROM_FORMAT_VERION; i++)
		if (romdata[i] != 0)
			return 0;
	if (romdata[TULIP_ROM_SROM_FORMAT_VERION] != 1)
		return 0;
	if (romdata[TULIP_ROM_CHIP_COUNT] == 0)
		return 0;
	return 1;
}

/*
 * This controller's entry in an ISV image: its index, and its info leaf's offset as the
 * result; -1 when the image has none, or names a leaf beyond the bytes read. A count
 * larger than the entries the image can hold stops at the last whole entry.
 */
int
tlp_isv_srom_leaf(struct tlp_softc *sc, int *indexp)
{
	const uint8_t *rom = sc->sc_srom;
	const int len = tlp_srom_len(sc);
	if (rom == nullptr || len < 128 || !tlp_isv_srom(rom))
		return -1;

	const int count = rom[TULIP_ROM_CHIP_COUNT];
	int idx = -1;
	if (count == 1)
		idx = 0;
	else {
		for (int i = 0; i < count; i++) {
			if (TULIP_ROM_CHIPn_INFO_LEAF_OFFSET(i) + 2 > len)
				break;
			if (rom[TULIP_ROM_CHIPn_DEVICE_NUMBER(i)] == sc->sc_devno) {
				idx = i;
				break;
			}
		}
	}
	if (idx < 0)
		return -1;
	const int leaf = rom_word(rom, TULIP_ROM_CHIPn_INFO_LEAF_OFFSET(idx));
	if (leaf + 3 > len)
		return -1;
	if (indexp != nullptr)
		*indexp = idx;
	return leaf;
}

int
tlp_isv_srom_enaddr(struct tlp_softc *sc, uint8_t *enaddr)
{
	const uint8_t *rom = sc->sc_srom;
	if (rom == nullptr || tlp_srom_len(sc) < 128 || !tlp_isv_srom(rom))
		return 0;

	const int count = rom[TULIP_ROM_CHIP_COUNT];
	int idx = -1;
	if (count == 1)
		idx = 0;
	else
		for (int i = 0; i < count; i++) {
			if (TULIP_ROM_CHIPn_DEVICE_NUMBER(i) >= tlp_srom_len(sc))
				break;
			if (rom[TULIP_ROM_CHIPn_DEVICE_NUMBER(i)] == sc->sc_devno) {
				idx = i;
				break;
			}
		}
	if (idx < 0)
		return 0;

	memcpy(enaddr, &rom[TULIP_ROM_IEEE_NETWORK_ADDRESS], ETHER_ADDR_LEN);
	enaddr[5] = (uint8_t)(enaddr[5] + idx);
	return 1;
}

int
tlp_parse_old_srom(struct tlp_softc *sc, uint8_t *enaddr)
{
	static const uint8_t testpat[] = {0xff, 0, 0x55, 0xaa, 0xff, 0, 0x55, 0xaa};
	const uint8_t *rom = sc->sc_srom;
	if (rom == nullptr || tlp_srom_len(sc) < 32)
		return 0;

	if (memcmp(&rom[0], &rom[16], 8) != 0) {
		/* Boards of one maker break every rule below; take their address as is. */
		if (!(rom[0] == 0x00 && rom[1] == 0x10 && rom[2] == 0xe0)) {
			for (int i = 8; i < 32; i++)
				if (rom[i] != 0x00 && rom[i] != 0xff)
					return 0;
			if (rom[0] & 0x03)
				return 0;
			if (rom[0] == 0 && rom[1] == 0 && rom[2] == 0)
				return 0;
		}
		memcpy(enaddr, rom, ETHER_ADDR_LEN);
		return 1;
	}

	if (memcmp(&rom[24], testpat, 8) != 0)
		return 0;
	for (int i = 0; i < 8; i++)
		if (rom[i] != rom[15 - i])
			return 0;

	memcpy(enaddr, rom, ETHER_ADDR_LEN);

	unsigned cksum = (unsigned)rom_word(enaddr, 0) << 1;
	if (cksum > 0xffff)
		cksum -= 0xffff;
	cksum += (unsigned)rom_word(enaddr, 2);
	if (cksum > 0xffff)
		cksum -= 0xffff;
	cksum <<= 1;
	if (cksum > 0xffff)
		cksum -= 0xffff;
	cksum += (unsigned)rom_word(enaddr, 4);
	if (cksum >= 0xffff)
		cksum -= 0xffff;
	if (cksum != (unsigned)rom_word(rom, 6))
		return 0;
	return 1;
}

KERNEL_END
