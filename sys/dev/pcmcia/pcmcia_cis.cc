// The card's CIS: walking its tuple chains through a controller window and parsing the
// tuples the system uses into the card, function and configuration-entry records.
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/malloc.h"
#include "kern/systm.h"

// Turns a card's on-board description into the records hung off struct pcmcia_card.
// pcmcia_read_cis resets the card, then has pcmcia_scan_cis map one chain at a time and hand its
// tuples to pcmcia_parse_cis_tuple, which dispatches to a parser per tuple code. Parsing depends
// on order: a function record and a default configuration must exist before a configuration entry
// is accepted, and pcmcia_cis_parse_state carries both from tuple to tuple. Trouble that spoils
// the description raises card->error rather than stopping the walk.
KERNEL_BEGIN

int pcmcia_verbose = 0;	/* print every card's CIS at attach */

// Starting point for the configuration entries that follow a CONFIG tuple. Its number, -1, cannot
// equal a six-bit entry index, so the first entry after it is allocated afresh instead of being
// taken for a repeat of the default.
const struct pcmcia_config_table_entry pcmcia_cis_default_entry = {
	-1, PCMCIA_CFE_RDYBSY_ACTIVE | PCMCIA_CFE_WP_ACTIVE | PCMCIA_CFE_BVD_ACTIVE,
	PCMCIA_IFTYPE_MEMORY, 0, 0, {}, 0, 0, {}, 0, {nullptr}};

/*
 * Data reads never leave the tuple: the walker has already cut the length to what lies
 * inside the window, so a claimed length cannot reach past the mapping.
 */
uint8_t
pcmcia_tuple_read_1(struct pcmcia_tuple *tuple, int k)
{
	// Out-of-range reads yield 0 and do not fail, so parsers may run off the end of a short tuple;
	// a parser that must tell a missing byte from a zero one has to check tuple->length itself.
	if (k < 0 || (unsigned)k >= tuple->length)
		return 0;
	// ptr counts tuple bytes, not host bytes: mult converts to a host offset, and the 2 steps over
	// the code and link bytes.
	return bus_space_read_1(tuple->memt, tuple->memh, tuple->mult * (tuple->ptr + 2 + k));
}

uint16_t
pcmcia_tuple_read_2(struct pcmcia_tuple *tuple, int k)
{
	// Low byte first: data bytes 0x34 0x12 give 0x1234.
	return (uint16_t)(pcmcia_tuple_read_1(tuple, k) | pcmcia_tuple_read_1(tuple, k + 1) << 8);
}

uint32_t
pcmcia_tuple_read_n(struct pcmcia_tuple *tuple, int n, int k)
{
	// Starts from the highest byte so that the first one ends up lowest. With n of 0 the loop does
	// not run and the result is 0, which the I/O range parsing relies on for absent fields.
	uint32_t v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | pcmcia_tuple_read_1(tuple, k + i);
	return v;
}

namespace {

// Compared with a host offset, so an attribute memory chain, with mult 2, is closed once ptr
// passes 495, a common memory chain once it passes 990.
constexpr u_long CIS_LIMIT = 990;	/* a chain running past this byte is closed */

// Where a chain starts. common selects common or attribute memory; addr is in CIS bytes, which
// map_chain doubles for attribute memory.
struct cis_link {
	int	common;
	u_long	addr;
};

// Takes a host offset already multiplied by mult, and unlike pcmcia_tuple_read_1 checks no bound;
// staying inside the window is up to the caller.
uint8_t
read_at(struct pcmcia_tuple *t, u_long byte)
{
	return bus_space_read_1(t->memt, t->memh, byte);
}

/* Maps the chain at a link; false when the window cannot be had. */
bool
map_chain(struct pcmcia_softc *sc, struct pcmcia_mem_handle *pcmh, struct pcmcia_tuple *t,
    const cis_link &l, int *window, u_long *winbytes)
{
	bus_size_t off;
	if (l.common) {
		if (sc->pct->mem_map(sc->pch, PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM8, l.addr,
			PCMCIA_CIS_SIZE, pcmh, &off, window) != 0)
			return false;
		t->mult = 1;
		t->ptr = off;
	} else {
		// Attribute memory carries data on even bytes only, hence the doubled address here and the
		// multiplier of 2 below.
		if (sc->pct->mem_map(sc->pch, PCMCIA_MEM_ATTR, l.addr * 2, PCMCIA_CIS_SIZE,
			pcmh, &off, window) != 0)
			return false;
		t->mult = 2;
		t->ptr = off / 2;
	}
	t->memt = pcmh->memt;
	t->memh = pcmh->memh;
	*winbytes = off + PCMCIA_CIS_SIZE;
	return true;
}

} // namespace

// Returns -1 if the first window cannot be set up, 1 if fct stopped the walk by returning nonzero,
// and 0 once the chains run out. The tuple passed to fct is reused and its window is later
// unmapped, so fct must copy what it wants to keep.
int
pcmcia_scan_cis(struct device *dev, int (*fct)(struct pcmcia_tuple *, void *), void *arg)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(dev);
	struct pcmcia_mem_handle pcmh;
	struct pcmcia_tuple tuple;
	bus_size_t off;
	int window;

	if (sc->pct->mem_alloc(sc->pch, PCMCIA_CIS_SIZE, &pcmh) != 0) {
		printf("%s: can't alloc memory to read attributes\n", sc->dev.dv_xname);
		return -1;
	}
	if (sc->pct->mem_map(sc->pch, PCMCIA_MEM_ATTR, 0, PCMCIA_CIS_SIZE, &pcmh, &off,
		&window) != 0) {
		sc->pct->mem_free(sc->pch, &pcmh);
		printf("%s: can't map memory to read attributes\n", sc->dev.dv_xname);
		return -1;
	}
	tuple.memt = pcmh.memt;
	tuple.memh = pcmh.memh;
	tuple.mult = 2;
	tuple.ptr = off;
	/* Host offsets below this lie in the window mapped; nothing is read beyond it. */
	u_long winbytes = off + PCMCIA_CIS_SIZE;

	/* The primary chain always ends in an implied link to common memory 0. */
	bool longlink_present = true;
	cis_link longlink = {1, 0};
	cis_link mfc[PCMCIA_CIS_MAXCHAINS];
	int mfc_count = 0, mfc_index = 0;
	/* Chains walked so far, so that no link sends the walk round in a circle. */
	cis_link seen[PCMCIA_CIS_MAXCHAINS];
	int nseen = 0;
	// The primary chain, attribute memory at 0, counts as walked from the start.
	seen[nseen++] = {0, 0};
	int ret = 0;
	// True while window holds a live mapping, so that the exit path unmaps it exactly once.
	bool mapped = true;

	for (;;) {
		delay(1000);
		for (;;) {
			if (tuple.mult * tuple.ptr > CIS_LIMIT)
				break;
			tuple.code = read_at(&tuple, tuple.mult * tuple.ptr);
			if (tuple.code == PCMCIA_CISTPL_END)
				break;
			if (tuple.code == PCMCIA_CISTPL_NULL) {
				// A null tuple is a lone code byte with no link, so the walk moves on by one.
				tuple.ptr++;
				continue;
			}
			const unsigned link = read_at(&tuple, tuple.mult * (tuple.ptr + 1));
			const u_long first = tuple.mult * (tuple.ptr + 2);
			// Counts the data bytes whose host offsets fall below winbytes, rounding up. With
			// winbytes 1024, mult 2 and first 1000 this gives 12, the last one at offset 1022.
			u_long avail = first >= winbytes ? 0 : (winbytes - first + tuple.mult - 1) / tuple.mult;
			tuple.length = link < avail ? link : (unsigned)avail;

			// Link, no-link and checksum tuples are used up here; fct sees the multi-function link
			// and whatever reaches the default case.
			switch (tuple.code) {
			case PCMCIA_CISTPL_CHECKSUM:
				if (tuple.length >= 5) {
					long offset = (int16_t)pcmcia_tuple_read_2(&tuple, 0);
					u_long count = pcmcia_tuple_read_2(&tuple, 2);
					uint8_t expect = pcmcia_tuple_read_1(&tuple, 4);
					long start = (long)tuple.ptr + offset;
					/* Every summed byte must lie in the window. */
					if (start >= 0 && start <= 1023 && start + (long)count <= 1023 &&
					    (count == 0 ||
						(u_long)start + tuple.mult * (count - 1) < winbytes)) {
						unsigned sum = 0;
						for (u_long i = 0; i < count; i++)
							sum += read_at(&tuple, (u_long)start + tuple.mult * i);
						if ((sum & 0xff) != expect)
							printf("%s: CIS checksum failed\n", sc->dev.dv_xname);
					}
				}
				break;
			case PCMCIA_CISTPL_LONGLINK_A:
			case PCMCIA_CISTPL_LONGLINK_C:
				if (tuple.length >= 4) {
					// A later link tuple in the same chain replaces an earlier one, and also the
					// implied link to common memory.
					longlink_present = true;
					longlink.common = tuple.code == PCMCIA_CISTPL_LONGLINK_C;
					longlink.addr = pcmcia_tuple_read_n(&tuple, 4, 0);
				}
				break;
			case PCMCIA_CISTPL_NO_LINK:
				longlink_present = false;
				break;
			case PCMCIA_CISTPL_LONGLINK_MFC: {
				if (tuple.length < 1 || (tuple.length - 1) % 5 != 0)
					break;
				unsigned n = pcmcia_tuple_read_1(&tuple, 0);
				// The entry count must match the length exactly, so two chains need 11 bytes. A
				// malformed tuple is dropped before fct hears of it, so the parser does not
				// discard functions for chains that will not be walked.
				if (tuple.length != 5 * n + 1)
					break;
				mfc_count = 0;
				mfc_index = 0;
				for (unsigned i = 0; i < n && mfc_count < PCMCIA_CIS_MAXCHAINS; i++) {
					mfc[mfc_count].common = pcmcia_tuple_read_1(&tuple, 1 + 5 * i) == 1;
					mfc[mfc_count].addr = pcmcia_tuple_read_n(&tuple, 4, 2 + 5 * i);
					mfc_count++;
				}
				if ((*fct)(&tuple, arg)) {
					ret = 1;
					goto done;
				}
				break;
			}
			default:
				if ((*fct)(&tuple, arg)) {
					ret = 1;
					goto done;
				}
				break;
			}
			// Advances by the link the card gave, not the trimmed length, so the walk keeps to the
			// card's own layout. If that lands past CIS_LIMIT, the next pass closes the chain.
			tuple.ptr += 2 + link;
		}

		/* The chain's end goes to the parser as an end tuple. */
		tuple.code = PCMCIA_CISTPL_END;
		tuple.length = 0;
		if ((*fct)(&tuple, arg)) {
			ret = 1;
			goto done;
		}
		tuple.ptr++;

		/* The next chain that starts with a "CIS" link target. */
		for (;;) {
			// A chain rejected further down comes back here through continue, so its window is
			// released before another is mapped.
			if (mapped)
				sc->pct->mem_unmap(sc->pch, window);
			mapped = false;
			cis_link next;
			// A long link goes ahead of the multi-function list. It is cleared as it is taken, so
			// a later chain has one only if it carries its own link tuple.
			if (longlink_present) {
				next = longlink;
				longlink_present = false;
				longlink = {1, 0};
			} else if (mfc_index < mfc_count) {
				next = mfc[mfc_index++];
			} else {
				goto done;
			}
			bool again = false;
			for (int i = 0; i < nseen; i++)
				if (seen[i].common == next.common && seen[i].addr == next.addr)
					again = true;
			// Skipping rather than stopping lets the remaining multi-function links be tried. The
			// loop still ends, since each pass uses up a pending link.
			if (again || nseen >= PCMCIA_CIS_MAXCHAINS)
				continue;
			// Recorded before mapping, so a link that fails to map or has no valid target is not
			// tried again.
			seen[nseen++] = next;
			if (!map_chain(sc, &pcmh, &tuple, next, &window, &winbytes))
				continue;
			mapped = true;
			tuple.code = read_at(&tuple, tuple.mult * tuple.ptr);
			tuple.length = read_at(&tuple, tuple.mult * (tuple.ptr + 1));
			if (tuple.code != PCMCIA_CISTPL_LINKTARGET || tuple.length < 3 ||
			    pcmcia_tuple_read_1(&tuple, 0) != 'C' ||
			    pcmcia_tuple_read_1(&tuple, 1) != 'I' ||
			    pcmcia_tuple_read_1(&tuple, 2) != 'S')
				continue;
			// Steps over the link target, so fct does not see it.
			tuple.ptr += 2 + tuple.length;
			break;
		}
	}

done:
	if (mapped)
		sc->pct->mem_unmap(sc->pch, window);
	sc->pct->mem_free(sc->pch, &pcmh);
	return ret;
}

// Leaves the list empty. Entries go before the function that holds them, and any pointer kept to a
// function or entry is dead afterwards.
void
pcmcia_free_pf(SimpleQHead<pcmcia_function> *pfhead)
{
	struct pcmcia_function *pf;
	while ((pf = simpleq_first(pfhead)) != nullptr) {
		struct pcmcia_config_table_entry *cfe;
		while ((cfe = simpleq_first(&pf->cfe_head)) != nullptr) {
			simpleq_remove_head(&pf->cfe_head, &pcmcia_config_table_entry::cfe_list);
			free(cfe, M_DEVBUF);
		}
		simpleq_remove_head(pfhead, &pcmcia_function::pf_list);
		free(pf, M_DEVBUF);
	}
}

void
pcmcia_read_cis(struct pcmcia_softc *sc)
{
	struct pcmcia_card *card = &sc->card;
	struct pcmcia_cis_parse_state state;

	// The list head is reset without freeing anything, so functions from an earlier read must be
	// released with pcmcia_free_pf first.
	simpleq_init(&card->pf_head);
	card->error = 0;
	card->cis1_major = card->cis1_minor = -1;
	for (auto &s : card->cis1_info)
		s = nullptr;
	card->manufacturer = PCMCIA_VENDOR_INVALID;
	card->product = PCMCIA_PRODUCT_INVALID;

	// Zero is the proper start: no current function, no default entry, no multi-function link
	// seen, numbering from 0.
	memset(&state, 0, sizeof(state));
	state.card = card;
	if (pcmcia_scan_cis(&sc->dev, pcmcia_parse_cis_tuple, &state) == -1)
		card->error++;
}

namespace {

struct pcmcia_function *
new_function(struct pcmcia_cis_parse_state *state)
{
	auto *pf = static_cast<struct pcmcia_function *>(
	    malloc(sizeof(struct pcmcia_function), M_DEVBUF, M_NOSLEEP | M_ZEROED));
	if (pf == nullptr) {
		/* A card we cannot describe whole is not used. */
		state->card->error++;
		return nullptr;
	}
	// Numbers follow the order of discovery; the count restarts when a multi-function card's first
	// set is thrown away.
	pf->number = state->count++;
	pf->last_config_index = -1;
	simpleq_init(&pf->cfe_head);
	simpleq_insert_tail(&state->card->pf_head, pf, &pcmcia_function::pf_list);
	state->pf = pf;
	return pf;
}

void
parse_vers_1(struct pcmcia_tuple *tuple, struct pcmcia_card *card)
{
	card->cis1_major = pcmcia_tuple_read_1(tuple, 0);
	card->cis1_minor = pcmcia_tuple_read_1(tuple, 1);
	// i is the next free byte in the buffer, start the beginning of the current string. Bytes 'A'
	// 0 'B' 0xff store "A" at 0 and "B" at 2, the second terminated by the 0xff branch. A string
	// cut off by the tuple's end gets no cis1_info pointer.
	int count = 0, start = 0, i = 0;
	/* The strings end with the tuple as well as with 0xff. */
	for (int ch = 2; i + 4 < 256 && (unsigned)ch < tuple->length; ch++) {
		uint8_t b = pcmcia_tuple_read_1(tuple, ch);
		if (b == 0xff) {
			if (start != i) {
				card->cis1_info_buf[i] = 0;
				card->cis1_info[count] = &card->cis1_info_buf[start];
				count++;
			}
			break;
		}
		card->cis1_info_buf[i] = (char)b;
		if (b == 0) {
			card->cis1_info[count] = &card->cis1_info_buf[start];
			count++;
			start = i + 1;
			i++;
			if (count >= 4)
				break;
			continue;
		}
		i++;
	}
}

void
parse_config(struct pcmcia_tuple *tuple, struct pcmcia_cis_parse_state *state)
{
	uint8_t b = pcmcia_tuple_read_1(tuple, 0);
	// Field widths are packed in the first byte: 0x0d means a 2-byte base address and a 4-byte
	// register mask.
	int rasz = (b & 3) + 1, rmsz = ((b >> 2) & 0xf) + 1, rfsz = b >> 6;
	if (tuple->length < (unsigned)(rasz + rmsz + rfsz))
		return;
	// CONFIG may come before FUNCID; the function made here stays unspecified until a FUNCID tuple
	// fills it in.
	if (state->pf == nullptr) {
		if (new_function(state) == nullptr)
			return;
		state->pf->function = PCMCIA_FUNCTION_UNSPEC;
	}
	struct pcmcia_function *pf = state->pf;
	pf->last_config_index = pcmcia_tuple_read_1(tuple, 1);
	pf->ccr_base = pcmcia_tuple_read_n(tuple, rasz, 2);
	pf->ccr_mask = 0;
	for (int k = 0; k < rmsz; k++)
		pf->ccr_mask |= (u_long)pcmcia_tuple_read_1(tuple, 2 + rasz + k) << (8 * (k % 4));
	// Each CONFIG tuple resets the defaults, so its entries inherit nothing from an earlier
	// function. The copy lives in the parse state because the constant entry must not be written
	// to.
	state->temp_cfe = pcmcia_cis_default_entry;
	state->default_cfe = &state->temp_cfe;
}

void
parse_cftable_entry(struct pcmcia_tuple *tuple, struct pcmcia_cis_parse_state *state)
{
	// An entry is meaningless without a preceding CONFIG tuple, so it is ignored.
	if (state->default_cfe == nullptr || state->pf == nullptr)
		return;
	struct pcmcia_card *card = state->card;
	int idx = 0;
	auto next = [&]() { return pcmcia_tuple_read_1(tuple, idx++); };
	auto more = [&]() { return (unsigned)idx < tuple->length; };

	uint8_t d = next();
	int num = d & 0x3f;
	bool deflt = d & 0x40;
	bool intface = d & 0x80;

	struct pcmcia_config_table_entry *cfe;
	// A new index gets its own record, copied from the default, so sections missing from the tuple
	// keep the default's values. A repeated index updates the default's record in place.
	if (num != state->default_cfe->number) {
		cfe = static_cast<struct pcmcia_config_table_entry *>(
		    malloc(sizeof(struct pcmcia_config_table_entry), M_DEVBUF, M_NOSLEEP));
		if (cfe == nullptr) {
			card->error++;
			return;
		}
		*cfe = *state->default_cfe;
		// Queued before the rest is parsed, so an early return below leaves a partly filled entry
		// on the list, where pcmcia_free_pf will find it.
		simpleq_insert_tail(&state->pf->cfe_head, cfe,
		    &pcmcia_config_table_entry::cfe_list);
		cfe->number = num;
		if (deflt)
			state->default_cfe = cfe;
	} else {
		cfe = state->default_cfe;
		if (!deflt) {
			// The record is about to change but is not to serve as the new default, so the old
			// values are set aside for later entries to inherit.
			state->temp_cfe = *state->default_cfe;
			state->default_cfe = &state->temp_cfe;
		}
	}

	if (intface) {
		uint8_t r = next();
		cfe->flags &= ~0x000f;
		if (r & 0x80)
			cfe->flags |= PCMCIA_CFE_MWAIT_REQUIRED;
		if (r & 0x40)
			cfe->flags |= PCMCIA_CFE_RDYBSY_ACTIVE;
		if (r & 0x20)
			cfe->flags |= PCMCIA_CFE_WP_ACTIVE;
		if (r & 0x10)
			cfe->flags |= PCMCIA_CFE_BVD_ACTIVE;
		cfe->iftype = r & 0x0f;
	}

	uint8_t f = next();
	int power = f & 3;
	bool timing = f & 4, io = f & 8, irq = f & 0x10, misc = f & 0x80;
	int memspace = f & 0x60;

	// Power data is not kept, only stepped over to find the next section. Each set bit in sel
	// stands for one value of one or more bytes: sel 0x03 followed by 0xb5 0x1e 0x26 is two
	// values, the first two bytes long.
	for (int p = 0; p < power && more(); p++) {
		uint8_t sel = next();
		for (int bit = 0; bit < 7; bit++) {
			if (!(sel & (1 << bit)))
				continue;
			/* Extension bytes end with the tuple, whatever their top bit says. */
			while (more() && (next() & 0x80))
				;
		}
	}
	if (timing) {
		// Timing is skipped too. A field with all its bits set has no byte after it, so 0xff skips
		// nothing and 0xfc skips one byte.
		uint8_t t = next();
		if ((t & 0x1c) != 0x1c)
			idx++;
		if ((t & 0xe0) != 0xe0)
			idx++;
		if ((t & 3) != 3)
			idx++;
	}
	if (io) {
		if (!more())
			return;
		uint8_t r = next();
		cfe->flags &= ~(PCMCIA_CFE_IO8 | PCMCIA_CFE_IO16);
		if (r & 0x20)
			cfe->flags |= PCMCIA_CFE_IO8;
		if (r & 0x40)
			cfe->flags |= PCMCIA_CFE_IO16;
		cfe->iomask = r & 0x1f;
		if (r & 0x80) {
			uint8_t q = next();
			int n = (q & 0xf) + 1;
			if (n > 4) {
				card->error++;
				return;
			}
			// Width code 3 means four bytes. For q of 0x61 there are two ranges, each with a
			// 2-byte start and a 1-byte length.
			static const int sizes[4] = {0, 1, 2, 4};
			int ssz = sizes[(q >> 4) & 3], lsz = sizes[(q >> 6) & 3];
			cfe->num_iospace = n;
			for (int i = 0; i < n; i++) {
				cfe->iospace[i].start = pcmcia_tuple_read_n(tuple, ssz, idx);
				idx += ssz;
				// Lengths are stored less one, so 0x07 describes 8 ports.
				cfe->iospace[i].length = pcmcia_tuple_read_n(tuple, lsz, idx) + 1;
				idx += lsz;
			}
		} else {
			// Without explicit ranges the card decodes only its address lines: an iomask of 5
			// gives one range of 32 ports at 0.
			cfe->num_iospace = 1;
			cfe->iospace[0].start = 0;
			cfe->iospace[0].length = 1UL << cfe->iomask;
		}
	}
	if (irq) {
		if (!more())
			return;
		uint8_t r = next();
		cfe->flags &= ~(PCMCIA_CFE_IRQSHARE | PCMCIA_CFE_IRQPULSE | PCMCIA_CFE_IRQLEVEL);
		if (r & 0x80)
			cfe->flags |= PCMCIA_CFE_IRQSHARE;
		if (r & 0x40)
			cfe->flags |= PCMCIA_CFE_IRQPULSE;
		if (r & 0x20)
			cfe->flags |= PCMCIA_CFE_IRQLEVEL;
		if (r & 0x10) {
			// Either a 16-bit mask of usable interrupts follows, or the low four bits name a
			// single one: 0x25 gives level mode and mask 0x20.
			cfe->irqmask = pcmcia_tuple_read_2(tuple, idx);
			idx += 2;
		} else {
			cfe->irqmask = 1 << (r & 0x0f);
		}
	}
	if (memspace) {
		if (!more())
			return;
		// Lengths and addresses in this section count 256-byte units, so a stored 0x0010 is 4096
		// bytes. This form has only a length, the next adds a card address that doubles as the
		// host address, and the last has a descriptor byte giving window count and field widths.
		if (memspace == 0x20) {
			cfe->num_memspace = 1;
			cfe->memspace[0].length = 256UL * pcmcia_tuple_read_2(tuple, idx);
			idx += 2;
			cfe->memspace[0].cardaddr = 0;
			cfe->memspace[0].hostaddr = 0;
		} else if (memspace == 0x40) {
			cfe->num_memspace = 1;
			cfe->memspace[0].length = 256UL * pcmcia_tuple_read_2(tuple, idx);
			idx += 2;
			cfe->memspace[0].cardaddr = 256UL * pcmcia_tuple_read_2(tuple, idx);
			idx += 2;
			cfe->memspace[0].hostaddr = cfe->memspace[0].cardaddr;
		} else {
			uint8_t m = next();
			int n = (m & 7) + 1;
			if (n > 2) {
				card->error++;
				return;
			}
			// The host address has no width of its own and shares the card address's. For 0xa8
			// there is one window, with one byte each for length, card address and host address.
			int lsz = (m >> 3) & 3, csz = (m >> 5) & 3, hsz = (m & 0x80) ? csz : 0;
			if (lsz == 0)
				card->error++;
			cfe->num_memspace = n;
			for (int i = 0; i < n; i++) {
				cfe->memspace[i].length = lsz ? 256UL * pcmcia_tuple_read_n(tuple, lsz, idx) : 0;
				idx += lsz;
				cfe->memspace[i].cardaddr = csz ? 256UL * pcmcia_tuple_read_n(tuple, csz, idx) : 0;
				idx += csz;
				cfe->memspace[i].hostaddr = hsz ? 256UL * pcmcia_tuple_read_n(tuple, hsz, idx) : 0;
				idx += hsz;
				if (cfe->memspace[i].length == 0)
					card->error++;
			}
		}
	}
	if (misc && more()) {
		uint8_t r = next();
		cfe->flags &= ~(PCMCIA_CFE_POWERDOWN | PCMCIA_CFE_READONLY | PCMCIA_CFE_AUDIO);
		if (r & 0x20)
			cfe->flags |= PCMCIA_CFE_POWERDOWN;
		if (r & 0x10)
			cfe->flags |= PCMCIA_CFE_READONLY;
		if (r & 0x08)
			cfe->flags |= PCMCIA_CFE_AUDIO;
		cfe->maxtwins = r & 7;
		// Only the first byte is decoded; extension bytes are consumed and dropped.
		while ((r & 0x80) && more())
			r = next();
	}
}

void
parse_funce(struct pcmcia_tuple *tuple, struct pcmcia_function *pf)
{
	uint8_t type = pcmcia_tuple_read_1(tuple, 0);
	if (pf->function == PCMCIA_FUNCTION_DISK &&
	    type == PCMCIA_TPLFE_TYPE_DISK_DEVICE_INTERFACE) {
		pf->pf_funce_disk_interface = pcmcia_tuple_read_1(tuple, 1);
	} else if (pf->function == PCMCIA_FUNCTION_NETWORK && type == PCMCIA_TPLFE_TYPE_LAN_NID) {
		unsigned n = pcmcia_tuple_read_1(tuple, 1);
		// The address is taken whole or not at all: it must fit both the tuple and the record,
		// otherwise the earlier contents stay.
		if (tuple->length < n + 2 || n > sizeof(pf->pf_funce_lan_nid))
			return;
		for (unsigned i = 0; i < n; i++)
			pf->pf_funce_lan_nid[i] = pcmcia_tuple_read_1(tuple, (int)i + 2);
		pf->pf_funce_lan_nidlen = (int)n;
	}
}

} // namespace

// Always returns 0, so the scan runs through all the chains it can reach.
int
pcmcia_parse_cis_tuple(struct pcmcia_tuple *tuple, void *arg)
{
	auto *state = static_cast<struct pcmcia_cis_parse_state *>(arg);

	switch (tuple->code) {
	case PCMCIA_CISTPL_END:
		if (state->gotmfc == 1) {
			/* A multi-function card's functions come from its MFC chains. */
			state->gotmfc = 2;
			// The current function and possibly the default entry lie in the list being freed, so
			// both pointers are cleared, and numbering restarts at 0 for the chains still to come.
			state->count = 0;
			state->pf = nullptr;
			state->default_cfe = nullptr;
			pcmcia_free_pf(&state->card->pf_head);
		}
		break;
	case PCMCIA_CISTPL_LONGLINK_MFC:
		// Moves only from 0 to 1, so another such tuple after the switch cannot throw away
		// functions already gathered.
		if (state->gotmfc == 0)
			state->gotmfc = 1;
		break;
	case PCMCIA_CISTPL_VERS_1:
		if (tuple->length >= 6)
			parse_vers_1(tuple, state->card);
		break;
	case PCMCIA_CISTPL_CONFIG:
		if (tuple->length >= 3)
			parse_config(tuple, state);
		break;
	case PCMCIA_CISTPL_CFTABLE_ENTRY:
		if (tuple->length >= 1)
			parse_cftable_entry(tuple, state);
		break;
	case PCMCIA_CISTPL_MANFID:
		if (tuple->length >= 4) {
			state->card->manufacturer = pcmcia_tuple_read_2(tuple, 0);
			state->card->product = pcmcia_tuple_read_2(tuple, 2);
		}
		break;
	case PCMCIA_CISTPL_FUNCID:
		if (tuple->length >= 1) {
			// A second FUNCID starts a new function, while one that follows a CONFIG tuple names
			// the unspecified function made there.
			if (state->pf != nullptr && state->pf->function != PCMCIA_FUNCTION_UNSPEC)
				state->pf = nullptr;
			if (state->pf == nullptr && new_function(state) == nullptr)
				break;
			state->pf->function = pcmcia_tuple_read_1(tuple, 0);
		}
		break;
	case PCMCIA_CISTPL_FUNCE:
		if (tuple->length >= 2 && state->pf != nullptr && state->pf->function > 0)
			parse_funce(tuple, state->pf);
		break;
	default:
		break;
	}
	return 0;
}

KERNEL_END
