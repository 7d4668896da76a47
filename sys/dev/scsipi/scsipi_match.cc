// Matching peripherals against pattern tables (quirks and driver matches), printable
// identity strings, and device-type names.
#include "dev/scsipi/scsipiconf.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"

// Picks the row of a pattern table that fits a device's inquiry data best, and turns raw identity
// data into printable text. The quirk tables pair an inquiry pattern with PQUIRK_ bits, and
// scsipi_inqmatch can walk them or another table whose rows begin with such a pattern. It asks for
// equal type and removability, tests the three strings with prefix_matches and keeps the row with
// the longest matching text. scsipi_strvis and scsipi_dtype work apart from the matching. The
// tables are constant and no state is kept between calls.
KERNEL_BEGIN

/* Blanks inside the strings are significant: patterns match as prefixes. */
const struct scsi_quirk_inquiry_pattern scsi_quirk_patterns[] = {
	{{T_CDROM, T_REMOV, "CHINON  ", "CD-ROM CDS-431  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "CHINON  ", "CD-ROM CDS-435  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "Chinon  ", "CD-ROM CDS-525  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "CHINON  ", "CD-ROM CDS-535  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "DEC     ", "RRD42   (C) DEC ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "DENON   ", "DRD-25X         ", "V"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "GENERIC ", "CRD-BP2         ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "HP      ", "C4324/C4325     ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "IMS     ", "CDD521/10       ", "2.06"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "MATSHITA", "CD-ROM CR-5XX   ", "1.0b"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "MEDAVIS ", "RENO CD-ROMX2A  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "MEDIAVIS", "CDR-H93MV       ", "1.3"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:502", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:55 ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:83 ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:84 ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:841", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "PIONEER ", "CD-ROM DR-124X  ", "1.01"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "SONY    ", "CD-ROM CDU-541  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "SONY    ", "CD-ROM CDU-55S  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "SONY    ", "CD-ROM CDU-561  ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "SONY    ", "CD-ROM CDU-8003A", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "SONY    ", "CD-ROM CDU-8012 ", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "TEAC    ", "CD-ROM          ", "1.06"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "TEAC    ", "CD-ROM CD-56S   ", "1.0B"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "TEXEL   ", "CD-ROM          ", "1.06"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "TEXEL   ", "CD-ROM DM-XX24 K", "1.09"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "TEXEL   ", "CD-ROM DM-XX24 K", "1.10"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "ShinaKen", "CD-ROM DM-3x1S", "1.04"}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "JVC     ", "R2626", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "YAMAHA", "CRW8424S", ""}, PQUIRK_NOLUNS},
	{{T_CDROM, T_REMOV, "PLEXTOR ", "CD-ROM PX-4XCS  ", "1.01"}, PQUIRK_NOLUNS | PQUIRK_NOSYNC},
	{{T_CDROM, T_REMOV, "TOSHIBA ", "XM-4101TASUNSLCD", ""}, PQUIRK_NOLUNS | PQUIRK_NOSYNC},
	{{T_CDROM, T_REMOV, "IBM     ", "CDRM00201     !F", "0724"}, PQUIRK_NOLUNS | PQUIRK_NOSYNC},
	{{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:222", ""}, PQUIRK_NOLUNS | PQUIRK_NOSYNC},
	{{T_CDROM, T_REMOV, "SONY    ", "CD-ROM CDU-76S", ""}, PQUIRK_NOLUNS | PQUIRK_NOSYNC | PQUIRK_NOWIDE},
	{{T_CDROM, T_REMOV, "OLYMPUS ", "CDS620E         ", "1.1d"}, PQUIRK_NOLUNS | PQUIRK_NOSYNC | PQUIRK_NOCAPACITY},
	{{T_DIRECT, T_FIXED, "MICROP  ", "1588-15MBSUN0669", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "DEC     ", "RZ55     (C) DEC", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "IBMRAID ", "0662S", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "IBM     ", "0663H", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "IBM", "0664", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "IBM     ", "KZ-C", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "", "DFRSS2F", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "QUANTUM ", "ELS85S          ", ""}, 0x1},
	{{T_DIRECT, T_FIXED, "MICROP  ", "2217-15MQ1091501", ""}, PQUIRK_NOSYNCCACHE},
	{{T_DIRECT, T_FIXED, "ADAPTEC ", "AEC-4412BD", "1.2A"}, 0x40},
	{{T_DIRECT, T_FIXED, "MEGADRV ", "EV1000", ""}, 0x40},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST19171", ""}, 0x40},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST34501FC       ", ""}, 0x40},
	{{T_DIRECT, T_FIXED, "ADAPTEC ", "ACB-4000", ""}, PQUIRK_FORCELUNS | 0x1 | 0x40},
	{{T_DIRECT, T_FIXED, "EMULEX  ", "MD21/S2     ESDI", "A00"}, PQUIRK_FORCELUNS | 0x1},
	{{T_DIRECT, T_FIXED, "MICROP", "1548-15MZ1077801", "HZ2P"}, PQUIRK_NOTAG},
	{{T_DIRECT, T_FIXED, "HP      ", "C372", ""}, PQUIRK_NOTAG},
	{{T_DIRECT, T_FIXED, "MICROP", "1991-27MZ", ""}, PQUIRK_NOTAG},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST15150N        ", ""}, PQUIRK_NOTAG},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "SX910800N", ""}, PQUIRK_NOTAG},
	{{T_DIRECT, T_FIXED, "IBM     ", "DXHS36D", ""}, PQUIRK_CAP_SYNC | PQUIRK_CAP_WIDE16},
	{{T_DIRECT, T_FIXED, "IBM     ", "DXHS18Y", ""}, PQUIRK_CAP_SYNC | PQUIRK_CAP_WIDE16},
	{{T_DIRECT, T_FIXED, "IBM     ", "H3171-S2", ""}, PQUIRK_NOLUNS | 0x1},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "XT-3280         ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "XT-4380S        ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "MXT-1240S       ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "XT-4170S        ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "XT-8760S", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "LXT-213S        ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "LXT-213S SUN0207", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MAXTOR  ", "LXT-200S        ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "MST     ", "SnapLink        ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "NEC     ", "D3847           ", "0307"}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "QUANTUM ", "LPS525S         ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "QUANTUM ", "P105S 910-10-94x", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "QUANTUM ", "PD1225S         ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "QUANTUM ", "PD210S   SUN0207", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "RODIME  ", "RO3000S         ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST125N          ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST157N          ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST296           ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST296N          ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST318404LC      ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "TOSHIBA ", "MK538FB         ", "6027"}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_FIXED, "QUANTUM ", "ATLAS IV 9 WLS", "0A0A"}, PQUIRK_CAP_NODT},
	{{T_DIRECT, T_FIXED, "SEAGATE ", "ST32430N", ""}, PQUIRK_CAP_SYNC},
	{{T_DIRECT, T_FIXED, "MICROP  ", "1924", ""}, PQUIRK_CAP_SYNC},
	{{T_DIRECT, T_FIXED, "FUJITSU ", "M2266", ""}, PQUIRK_CAP_SYNC},
	{{T_DIRECT, T_REMOV, "MPL     ", "MC-DISK-        ", ""}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_REMOV, "IOMEGA", "ZIP 100", "J.03"}, PQUIRK_NOLUNS},
	{{T_DIRECT, T_REMOV, "INSITE", "I325VM", ""}, PQUIRK_NOLUNS},
	{{T_OPTICAL, T_REMOV, "EPSON   ", "OMD-5010        ", "3.08"}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "        ", "                ", "    "}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "EMULEX  ", "MT-02 QIC       ", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "CALIPER ", "CP150           ", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "EXABYTE ", "EXB-8200        ", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "SONY    ", "GY-10C          ", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "SONY    ", "SDT-2000        ", "2.09"}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "SONY    ", "SDT-5200        ", "3."}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "TANDBERG", " TDC 3600       ", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "ARCHIVE ", "VIPER 150  21247", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "ARCHIVE ", "VIPER 1500 21247", "2.2G"}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "ARCHIVE ", "Python 28454-XXX", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "WANGTEK ", "5099ES SCSI", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "WANGTEK ", "5150ES SCSI", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "WANGTEK ", "SCSI-36", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "TEAC    ", "MT-2ST/N50      ", ""}, PQUIRK_NOLUNS},
	{{T_SEQUENTIAL, T_REMOV, "SONY    ", "SDT-5000        ", "3."}, PQUIRK_NOSYNC | PQUIRK_NOWIDE},
	{{T_SEQUENTIAL, T_REMOV, "WangDAT ", "Model 1300      ", "02.4"}, PQUIRK_NOSYNC | PQUIRK_NOWIDE},
	{{T_SEQUENTIAL, T_REMOV, "WangDAT ", "Model 2600      ", "01.7"}, PQUIRK_NOSYNC | PQUIRK_NOWIDE},
	{{T_SEQUENTIAL, T_REMOV, "WangDAT ", "Model 3200      ", "02.2"}, PQUIRK_NOSYNC | PQUIRK_NOWIDE},
	{{T_SCANNER, T_FIXED, "RICOH   ", "IS60            ", "1R08"}, PQUIRK_NOLUNS},
	{{T_SCANNER, T_FIXED, "UMAX    ", "Astra 1200S     ", "V2.9"}, PQUIRK_NOLUNS},
	{{T_SCANNER, T_FIXED, "UMAX    ", "Astra 1220S     ", ""}, PQUIRK_NOLUNS},
	{{T_SCANNER, T_FIXED, "UMAX    ", "UMAX S-6E       ", "V2.0"}, PQUIRK_NOLUNS},
	{{T_SCANNER, T_FIXED, "UMAX    ", "UMAX S-12       ", "V2.1"}, PQUIRK_NOLUNS},
	{{T_SCANNER, T_FIXED, "ULTIMA  ", "A6000C          ", ""}, PQUIRK_NOLUNS},
	{{T_PROCESSOR, T_FIXED, "SYMBIOS", "", ""}, PQUIRK_NOLUNS},
	{{T_PROCESSOR, T_FIXED, "LITRONIC", "PCMCIA          ", ""}, PQUIRK_NOLUNS},
	{{T_CHANGER, T_REMOV, "SONY    ", "CDL1100         ", ""}, PQUIRK_NOLUNS},
	{{T_ENCLOSURE, T_FIXED, "SUN     ", "SENA            ", ""}, PQUIRK_NOLUNS},
};
// Worked out here, where the initializer gives the array its size, so the count follows when a row
// is added or removed.
const size_t scsi_quirk_patterns_count = sizeof(scsi_quirk_patterns) / sizeof(scsi_quirk_patterns[0]);

// The first string of a row can hold a whole model name, longer than the eight characters usual in
// the table above. The test knows prefixes but no alternatives, so one model with the revisions
// 1.02 and 1.06 takes two rows.
const struct scsi_quirk_inquiry_pattern atapi_quirk_patterns[] = {
	{{T_CDROM, T_REMOV, "ALPS ELECTRIC CO.,LTD. DC544C", "", "SW03D"}, PQUIRK_NOTUR},
	{{T_CDROM, T_REMOV, "CR-2801TE", "", "1.07"}, PQUIRK_NOSENSE},
	{{T_CDROM, T_REMOV, "CREATIVECD3630E", "", "AC101"}, PQUIRK_NOSENSE},
	{{T_CDROM, T_REMOV, "FX320S", "", "q01"}, PQUIRK_NOSENSE},
	{{T_CDROM, T_REMOV, "GCD-R580B", "", "1.00"}, PQUIRK_LITTLETOC},
	{{T_CDROM, T_REMOV, "HITACHI CDR-7730", "", "0008a"}, PQUIRK_NOSENSE},
	{{T_CDROM, T_REMOV, "MATSHITA CR-574", "", "1.02"}, PQUIRK_NOCAPACITY},
	{{T_CDROM, T_REMOV, "MATSHITA CR-574", "", "1.06"}, PQUIRK_NOCAPACITY},
	{{T_CDROM, T_REMOV, "Memorex CRW-2642", "", "1.0g"}, PQUIRK_NOSENSE},
	{{T_CDROM, T_REMOV, "NEC                 CD-ROM DRIVE:273", "", "4.21"}, PQUIRK_NOTUR},
	{{T_CDROM, T_REMOV, "SANYO CRD-256P", "", "1.02"}, PQUIRK_NOCAPACITY},
	{{T_CDROM, T_REMOV, "SANYO CRD-254P", "", "1.02"}, PQUIRK_NOCAPACITY},
	{{T_CDROM, T_REMOV, "SANYO CRD-S54P", "", "1.08"}, PQUIRK_NOCAPACITY},
	{{T_CDROM, T_REMOV, "CD-ROM  CDR-S1", "", "1.70"}, PQUIRK_NOCAPACITY},
	{{T_CDROM, T_REMOV, "CD-ROM  CDR-N16", "", "1.25"}, PQUIRK_NOCAPACITY},
};
const size_t atapi_quirk_patterns_count = sizeof(atapi_quirk_patterns) / sizeof(atapi_quirk_patterns[0]);

namespace {

/* The row string is a prefix of the device's. */
bool
prefix_matches(const char *row, const char *dev)
{
	// Only the row's length counts. The row "AB" fits the device string "AB  ", but the row "AB  "
	// does not fit "AB". A row string of length zero passes without a comparison.
	size_t n = strlen(row);
	for (size_t i = 0; i < n; i++) {
		// A device string shorter than the row ends the loop at its terminating NUL, which differs
		// from the row's character there, so nothing beyond the NUL is read. The device string
		// must therefore be NUL-terminated.
		if (dev[i] != row[i])
			return false;
	}
	return true;
}

// The bytes that count as filler at either end of an identity string: blank, NUL and 0xff.
bool
is_pad(uint8_t c)
{
	return c == ' ' || c == '\0' || c == 0xff;
}

} // namespace

// Returns a pointer into the caller's table, to be cast back to the row's type, or null with
// *bestpriority 0 when nothing fits. Device strings must still have their trailing blanks: text
// that went through scsipi_strvis has lost them and would miss rows that end in blanks.
const void *
scsipi_inqmatch(const struct scsipi_inquiry_pattern *inqbuf, const void *base, size_t nmatches,
    size_t matchsize, int *bestpriority)
{
	const void *best = nullptr;
	// A row that fits scores at least 2, so 0 is free to mean that none did.
	int bestp = 0;
	const auto *row = static_cast<const uint8_t *>(base);

	// The step is matchsize bytes, not the size of a pattern, because rows can carry more behind
	// it, such as the quirk bits.
	for (size_t i = 0; i < nmatches; i++, row += matchsize) {
		// Valid only if the pattern is the first member of the row type; a member put before it
		// would make this read the wrong bytes.
		const auto *pat = reinterpret_cast<const struct scsipi_inquiry_pattern *>(row);
		// Both must be equal; there is no wildcard for type or removability.
		if (inqbuf->type != pat->type || inqbuf->removable != pat->removable)
			continue;
		if (!prefix_matches(pat->vendor, inqbuf->vendor) ||
		    !prefix_matches(pat->product, inqbuf->product) ||
		    !prefix_matches(pat->revision, inqbuf->revision))
			continue;
		// Two points stand for the type and removability, then one for each character matched.
		// Strings of 6, 7 and 4 characters score 2 + 6 + 7 + 4 = 19, so a row that also names a
		// revision beats one that stops at the same product.
		int priority = 2 + (int)(strlen(pat->vendor) + strlen(pat->product) + strlen(pat->revision));
		// Strictly greater, so among rows of equal score the first in the table wins and the
		// table's order matters for ties.
		if (priority > bestp) {
			bestp = priority;
			best = row;
		}
	}
	*bestpriority = bestp;
	return best;
}

// Writes src as printable text into dst, which has room for dlen bytes including the NUL. A source
// byte can take four characters, so 8 bytes need up to 33 to come out uncut. A source of nothing
// but filler gives an empty string.
void
scsipi_strvis(char *dst, int dlen, const uint8_t *src, int slen)
{
	// Filler is dropped only at the two ends. Inside the string a blank stays as it is, and a NUL
	// or 0xff is escaped below.
	while (slen > 0 && is_pad(src[0])) {
		src++;
		slen--;
	}
	// Testing slen first keeps src[slen - 1] from reaching before the start when the string has
	// become empty.
	while (slen > 0 && is_pad(src[slen - 1]))
		slen--;

	int used = 0;
	for (int i = 0; i < slen; i++) {
		uint8_t c = src[i];
		// Room for the longest item, a backslash and three octal digits; it is not NUL-terminated,
		// n gives its length.
		char item[4];
		int n;
		// Bytes from 0x20 to 0x7f go through unchanged, apart from the backslash.
		if (c < 0x20 || c >= 0x80) {
			item[0] = '\\';
			// Three octal digits from the top down: 0x1b gives 0, 3, 3 and prints as \033; 0xff
			// gives \377.
			item[1] = (char)('0' + ((c >> 6) & 7));
			item[2] = (char)('0' + ((c >> 3) & 7));
			item[3] = (char)('0' + (c & 7));
			n = 4;
		} else if (c == '\\') {
			// Doubled, so that a backslash from the device cannot be taken for the start of an
			// octal escape.
			item[0] = item[1] = '\\';
			n = 2;
		} else {
			item[0] = (char)c;
			n = 1;
		}
		// One byte is held back for the NUL, and an item that does not fit whole ends the text, so
		// an escape is never cut in half. With dlen 8 and four characters written, an escape would
		// need 4 + 4 = 8 of the 7 usable bytes, and the text stops at four.
		if (used + n > dlen - 1)
			break;
		for (int k = 0; k < n; k++)
			dst[used++] = item[k];
	}
	// With dlen 0 the loop has stored nothing, and there is no room for the NUL either.
	if (dlen > 0)
		dst[used] = '\0';
}

// The answer is a constant string, not to be changed or freed. Callers must sort out type 31
// beforehand, because it panics here.
const char *
scsipi_dtype(int type)
{
	// Indexed by the type number, so the order is fixed and a repeated name has to stay: 10 and 11
	// share one text, and dropping either would shift those after it.
	static const char *const names[] = {
		"disk", "tape", "printer", "processor", "worm", "cdrom", "scanner", "optical",
		"changer", "communication", "graphic arts pre-press", "graphic arts pre-press",
		"storage array", "enclosure services", "simplified direct", "optical card r/w",
		"unknown", "object-based storage",
	};
	if (type == 31)
		panic("scsipi_dtype: impossible device type");
	// The table covers 0 to 17. Negative types and those from 18 up, apart from 31, fall through
	// to "unknown".
	if (type >= 0 && type < (int)(sizeof(names) / sizeof(names[0])))
		return names[type];
	return "unknown";
}

KERNEL_END
