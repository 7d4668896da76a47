/*
 * Interprets MIPS instructions against a bus and a clock, one cycle per instruction plus the waits
 * of slow devices. run() cuts time into batches that end at the next device event, Compare match
 * or instruction limit, and looks for interrupts between them. execute() runs a batch from
 * prebuilt blocks or one instruction at a time, holding the pc state in locals, and hands rarer
 * operations to slow_op(), which works on the members. Accesses go through translate() to RAM or
 * to the bus, and a fault becomes an exception that redirects the pc. Code that changes
 * interrupts, timing or mappings must end the batch or flush the cached pages.
 */
#include "cpu/cpu.h"

#include <cstring>
#include <utility>

namespace sim {

namespace {

// 32-bit results live sign-extended in the 64-bit registers: 0x80000000 becomes
// 0xffffffff80000000.
inline uint64_t sx32(uint32_t v) { return (uint64_t)(int64_t)(int32_t)v; }

const char *const exc_names[32] = {
	"Int", "Mod", "TLBL", "TLBS", "AdEL", "AdES", "IBE", "DBE",
	"Sys", "Bp", "RI", "CpU", "Ov", "Tr", "VCEI", "FPE",
	"exc16", "exc17", "exc18", "exc19", "exc20", "exc21", "exc22", "WATCH",
	"MCheck", "exc25", "exc26", "exc27", "exc28", "exc29", "exc30", "VCED",
};

const char *const reg_names[32] = {
	"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
	"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
	"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
	"t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

// Bits 18 to 22 are zero in the mask, so ctc1() drops them from what is written.
constexpr uint32_t FCSR_MASK = 0xff83ffff;
// Physical addresses, the end not included. The reset pc 0xbfc00000 maps to the first of them.
constexpr uint32_t FIRMWARE_BASE = 0x1fc00000, FIRMWARE_END = 0x1fd00000;

} // namespace

const char *exc_name(unsigned code)
{
	return code < 32 ? exc_names[code] : "?";
}

Cpu::Cpu(Bus &bus, Clock &clock, const CpuConfig &cfg)
	: bus_(bus), clock_(clock), cfg_(cfg), ram_(bus.ram), ram_size_(bus.ram_size)
{
	// One slot for each 4 KB page of RAM, rounded up: 0x1800 bytes give 2. The stores index
	// page_stores_ by pa >> 12 after checking only pa < ram_size_, so a partial last page needs
	// its slot as well. The decoded pages themselves are made on first fetch.
	dpages_.resize((ram_size_ + 4095) >> 12);
	page_stores_.resize(dpages_.size());
	reset();
}

void Cpu::reset()
{
	std::memset(r, 0, sizeof r);
	hi = lo = 0;
	// ERL gives kernel mode and holds off interrupts until software clears it; BEV selects the
	// vectors at 0xbfc00200.
	status_ = ST_BEV | ST_ERL;
	cause_ = 0;
	config_ = cfg_.config;
	wired_ = 0;
	// instret_ runs on across a reset, so Random restarts from the present count instead of from
	// zero.
	random_base_ = instret_;
	index_ = pagemask_ = 0;
	entrylo0_ = entrylo1_ = context_ = badvaddr_ = entryhi_ = epc_ = xcontext_ = errorepc_ = 0;
	compare_ = 0;
	timer_ip_ = false;
	llbit_ = false;
	fcr31_ = 0;
	std::memset(fpr_, 0, sizeof fpr_);
	tlb.reset();
	// Count is half the cycle number plus this bias, which makes it 0 now even though the clock
	// keeps running. It must be set, like compare_, before schedule_compare() reads both.
	count_bias_ = -(uint32_t)(clock_.cycles() / 2);
	schedule_compare();
	update_mode();
	flush_utlb();
	set_pc(0xbfc00000);
	stop_ = Stop::None;
}

// For a pc set from outside the instruction flow. Unlike jump(), it also drops the cached fetch
// pages and ends the batch.
void Cpu::set_pc(uint32_t pc)
{
	pc_ = pc;
	npc_ = pc + 4;
	next_ds_ = false;
	flush_fetch();
	end_batch();
}

void Cpu::stop(Stop why, int exit_status)
{
	// The first reason given is kept, while exit_status takes the value of the latest call.
	if (stop_ == Stop::None)
		stop_ = why;
	bus_.halted = true;
	bus_.exit_status = exit_status;
	end_batch();
}

void Cpu::update_mode()
{
	// EXL or ERL forces kernel mode whatever KSU says. Otherwise the KSU field gives 0 for kernel,
	// 1 for supervisor and 2 for user.
	mode_ = (status_ & (ST_EXL | ST_ERL)) ? 0 : (status_ & ST_KSU) >> 3;
	kernel_ = mode_ == 0;
	// The page being fetched from was translated for the old mode (and ERL, which
	// unmaps kuseg).
	unsigned regime = mode_ | ((status_ & ST_ERL) ? 4 : 0);
	// Going from user mode into an exception changes the regime from 2 to 0 and flushes; a change
	// of EXL while already in kernel mode leaves it at 0 and keeps the fetch pages.
	if (regime != regime_) {
		regime_ = regime;
		flush_fetch();
	}
}

void Cpu::jump(uint32_t pc)
{
	// No flush is needed here: the next fetch compares the page of the new pc with the cached
	// ones. Clearing next_ds_ keeps the target from being taken for a delay slot.
	pc_ = pc;
	npc_ = pc + 4;
	next_ds_ = false;
}

uint32_t Cpu::cause() const
{
	uint32_t ip = (bus_.irq_inputs() & 0x1f) << 10;
	if (timer_ip_)
		ip |= 0x8000;
	return (cause_ & ~(CAUSE_IP & ~CAUSE_SW)) | ip;
}

bool Cpu::interrupt_pending() const
{
	// One comparison demands IE set and both EXL and ERL clear.
	if ((status_ & (ST_IE | ST_EXL | ST_ERL)) != ST_IE)
		return false;
	return (cause() & status_ & ST_IM) != 0;
}

uint32_t Cpu::random() const
{
	// Without this, a Wired at or past the TLB size would make the span zero or wrap it round.
	if (wired_ >= Tlb::SIZE)
		return Tlb::SIZE - 1;
	uint64_t span = Tlb::SIZE - wired_;
	// Random falls by one per instruction from the last entry down to Wired, then starts at the
	// top again: offset 0 gives SIZE - 1 and offset span - 1 gives wired_. It needs an up-to-date
	// instret_, so the fast paths leave reading it to slow_op().
	return Tlb::SIZE - 1 - (uint32_t)((instret_ - random_base_) % span);
}

void Cpu::schedule_compare()
{
	// Count advances every second cycle; find the first cycle at which it becomes
	// equal to Compare (a full wrap when it is equal now).
	uint64_t half = clock_.cycles() / 2;
	// The difference is taken modulo 2^32, so a Compare behind Count is met after the wrap: Count
	// 0xfffffff0 and Compare 0x10 are 0x20 steps, or 0x40 cycles, apart.
	uint32_t k = compare_ - count();
	uint64_t steps = k ? k : (1ull << 32);
	compare_cycle_ = (half + steps) * 2;
	// The running batch may have been laid out past the new match, so run() has to compute its end
	// again.
	end_batch();
}

// --- exceptions ---------------------------------------------------------------

void Cpu::exception(unsigned code, unsigned ce, bool refill)
{
	// The vector is this base plus 0x180, or plus 0 for a TLB refill. The refill vector is used
	// only when EXL was clear: a miss inside a handler goes to 0x180 and leaves EPC and BD as the
	// first exception set them.
	uint32_t base = (status_ & ST_BEV) ? 0xbfc00200 : 0x80000000;
	uint32_t offset = 0x180;
	if (!(status_ & ST_EXL)) {
		// An exception in a delay slot must restart at its branch. A fault at 0x80001004 in the
		// slot of a branch at 0x80001000 gives EPC 0x80001000 with BD set.
		epc_ = sx32(in_ds_ ? cur_pc_ - 4 : cur_pc_);
		cause_ = (cause_ & ~CAUSE_BD) | (in_ds_ ? CAUSE_BD : 0);
		if (refill)
			offset = 0;
	} else if (instret_ == exc_instret_ + 1 && cur_pc_ == exc_vector_) {
		// The handler faulted on its first instruction: it can never make progress.
		cause_ = (cause_ & ~(CAUSE_EXC | CAUSE_CE)) | (code << 2) | (ce << 28);
		// Recognised by the count and the address together: an exception taken at instruction
		// count 500 has its handler's first instruction counted as 501, and that one faulting at
		// the vector itself would enter the same vector again without end.
		stop(Stop::DoubleFault, 4);
		return;
	}
	cause_ = (cause_ & ~(CAUSE_EXC | CAUSE_CE)) | (code << 2) | (ce << 28);
	// Set before update_mode(), which then sees kernel mode and drops fetch pages translated for
	// the interrupted mode.
	status_ |= ST_EXL;
	update_mode();
	exc_instret_ = instret_;
	exc_vector_ = base + offset;
	// EXL masks interrupts: the batch can go on.
	jump(base + offset);
	// Called last, so the hook sees EPC, Cause and the pc already set for the handler.
	if (on_exception)
		on_exception(*this, code);
}

void Cpu::address_error(uint32_t va, bool store)
{
	// Context and EntryHi are left alone, unlike in tlb_exception(): no TLB entry would help here.
	badvaddr_ = sx32(va);
	exception(store ? EXC_ADES : EXC_ADEL);
}

void Cpu::tlb_exception(uint32_t va, unsigned code, bool refill)
{
	uint64_t va64 = sx32(va);
	badvaddr_ = va64;
	// The number of the page pair goes to bits 4 to 22 and the base that software wrote above them
	// stays. For address 0x00403000 the pair is 0x201, so 0x2010 is placed below the base, ready
	// as an offset into a table of 16-byte entries.
	context_ = (context_ & ~0x7fffffull) | ((uint64_t)(va >> 13) << 4);
	// The same for the 64-bit form: the top two address bits go to bits 31 and 32, and 27 bits of
	// pair number to bits 4 to 30.
	xcontext_ = (xcontext_ & ~0x1ffffffffull) | ((va64 >> 62) << 31) |
		    (((va64 >> 13) & 0x7ffffff) << 4);
	entryhi_ = (entryhi_ & 0xff) | (va64 & ENTRYHI_VPN2);	// the ASID stays: so do cached translations
	exception(code, 0, refill);
}

// --- address translation ------------------------------------------------------

bool Cpu::translate(uint32_t va, Access acc, uint64_t &pa)
{
	// Gives the physical address, or raises the exception itself and returns false; the caller
	// then must not touch memory or registers. The mode is checked first, then the unmapped
	// ranges, then the small translation cache, and the full TLB last.
	bool store = acc == ACC_STORE;
	if (mode_ != 0) {
		// User mode reaches only addresses below 0x80000000; supervisor mode also has 0xc0000000
		// to 0xdfffffff. Anything else is an address error, even if the TLB has an entry for it.
		bool ok = va < 0x80000000u ||
			  (mode_ == 1 && va >= 0xc0000000u && va < 0xe0000000u);
		if (!ok) {
			address_error(va, store);
			return false;
		}
	} else if ((va & 0xc0000000u) == 0x80000000u) {
		// Both unmapped windows show the low 512 MB: 0x80001000 and 0xa0001000 give physical
		// 0x1000.
		pa = va & 0x1fffffff;
		return true;
	} else if (va < 0x80000000u && (status_ & ST_ERL)) {
		pa = va;
		return true;
	}
	// Direct-mapped by virtual page. A store may use the entry only if the page was found
	// writable; otherwise it goes the long way, where the Modified exception is raised.
	Utlb &u = utlb_[(va >> 12) % UTLB_SIZE];
	if (utlb_hit(u, va >> 12) && (!store || u.dirty)) {
		pa = u.pbase | (va & 0xfff);
		return true;
	}
	return translate_mapped(va, acc, pa);
}

bool Cpu::translate_mapped(uint32_t va, Access acc, uint64_t &pa)
{
	bool store = acc == ACC_STORE;
	TlbHit h = tlb.lookup(sx32(va), (uint8_t)entryhi_);
	// No entry at all takes the refill vector. An entry found but invalid raises the same code
	// below through the general vector, and only a valid entry is tested for write permission.
	if (h.index < 0) {
		tlb_exception(va, store ? EXC_TLBS : EXC_TLBL, true);
		return false;
	}
	if (!(h.lo & ENTRYLO_V)) {
		tlb_exception(va, store ? EXC_TLBS : EXC_TLBL, false);
		return false;
	}
	if (store && !(h.lo & ENTRYLO_D)) {
		tlb_exception(va, EXC_MOD, false);
		return false;
	}
	pa = h.paddr;
	// Filled only after the checks above have passed. It records the TLB entry with that entry's
	// generation, so tlb_write() can retire it by changing the generation. Each slot covers 4 KB
	// even when the TLB page is larger.
	Utlb &u = utlb_[(va >> 12) % UTLB_SIZE];
	u.vpage = va >> 12;
	u.entry = (uint8_t)h.index;
	u.gen = tlb_gen_[h.index];
	u.pbase = pa & ~0xfffull;
	u.dirty = (h.lo & ENTRYLO_D) != 0;
	return true;
}

// --- memory -------------------------------------------------------------------

// After a device access: the device may have moved its next event or changed an
// interrupt line. The batch goes on unless it must end sooner.
void Cpu::io_done()
{
	// Fetched here and marked clean, so run() need not ask again. The end of the batch is only
	// ever moved closer by this, never further away.
	bus_next_ = bus_.next_event();
	bus_dirty_ = false;
	if (bus_next_ <= clock_.cycles() || interrupt_pending())
		end_batch();
	else if (bus_next_ < batch_end_)
		batch_end_ = bus_next_;
}

// The CPU waits for a slow bus's cycles (an ISA cycle, a configuration cycle) as on the
// board; the devices saw the access at its start.
void Cpu::wait_device_cycles()
{
	if (device_cycle_ns) {
		// Mostly the same wait again (one ISA cycle): the conversion is kept.
		if (device_cycle_ns != wait_ns_) {
			wait_ns_ = device_cycle_ns;
			wait_cycles_ = clock_.cycles_for_ns(wait_ns_);
		}
		clock_.advance(wait_cycles_);
		device_cycle_ns = 0;
	}
}

bool Cpu::load_io(uint64_t pa, unsigned size, uint64_t &v, bool fetch)
{
	// Cleared first, so a wait left over from some other access is not charged to this one.
	device_cycle_ns = 0;
	// The bus takes 32-bit addresses, so a physical address above 4 GB fails as a bus error
	// without reaching it.
	bool ok = !(pa >> 32) && bus_.read((uint32_t)pa, size, v);
	wait_device_cycles();
	if (!ok) {
		// io_done() is skipped on failure, so run() is told to ask the bus for its next event
		// again. The wait was already charged above, before the exception is taken.
		bus_dirty_ = true;
		end_batch();
		exception(fetch ? EXC_IBE : EXC_DBE);
		return false;
	}
	io_done();
	return true;
}

bool Cpu::store_io(uint64_t pa, unsigned size, uint64_t v)
{
	device_cycle_ns = 0;
	bool ok = !(pa >> 32) && bus_.write((uint32_t)pa, size, v);
	wait_device_cycles();
	if (!ok) {
		bus_dirty_ = true;
		end_batch();
		// A store has no instruction-fetch case, so its failure is reported as a data bus error.
		exception(EXC_DBE);
		return false;
	}
	io_done();
	return true;
}

template <typename T> inline bool Cpu::load(uint32_t va, T &v)
{
	// Alignment is tested before translation: an unaligned address in an unmapped page reports the
	// address error, not a TLB miss.
	if (va & (sizeof(T) - 1)) {
		address_error(va, false);
		return false;
	}
	uint64_t pa;
	return translate(va, ACC_LOAD, pa) && load_pa(pa, v);
}

template <typename T> bool Cpu::load_pa(uint64_t pa, T &v)
{
	if (pa < ram_size_) {
		// RAM is held in the host's byte order, so a value is copied without swapping.
		std::memcpy(&v, ram_ + pa, sizeof(T));
		return true;
	}
	uint64_t x;
	if (!load_io(pa, sizeof(T), x, false))
		return false;
	v = (T)x;
	return true;
}

template <typename T> inline bool Cpu::store(uint32_t va, T v)
{
	if (va & (sizeof(T) - 1)) {
		address_error(va, true);
		return false;
	}
	uint64_t pa;
	if (!translate(va, ACC_STORE, pa))
		return false;
	if (pa < ram_size_) {
		std::memcpy(ram_ + pa, &v, sizeof(T));
		// The count is how blocks notice that code may have changed: each one remembers the count
		// of its page from when it was last checked. A new path that writes RAM here must bump it
		// too.
		++page_stores_[pa >> 12];
		return true;
	}
	return store_io(pa, sizeof(T), v);
}

// A partial load (LWL, LWR, LDL, LDR) of the aligned unit holding `va`, translated at
// `va` itself so that a fault reports the full address.
template <typename T> bool Cpu::load_part(uint32_t va, T &v)
{
	// No alignment test, since these instructions exist for unaligned addresses. Rounding down
	// after the translation stays within the same page.
	uint64_t pa;
	return translate(va, ACC_LOAD, pa) && load_pa(pa & ~(uint64_t)(sizeof(T) - 1), v);
}

// A partial store (SWL, SWR, SDL, SDR) into the aligned unit holding `va`: the bytes of
// `keep` stay as they are. A device sees only the bytes stored, one at a time, and is
// never read (a read can have side effects, such as popping a FIFO).
template <typename T> bool Cpu::store_merge(uint32_t va, T keep, T bits)
{
	uint64_t pa;
	if (!translate(va, ACC_STORE, pa))
		return false;
	pa &= ~(uint64_t)(sizeof(T) - 1);
	T old;
	if (pa < ram_size_) {
		// In RAM the whole unit is read, merged and written back; bits must be zero wherever keep
		// is set, as the shifts in slow_op() make it.
		std::memcpy(&old, ram_ + pa, sizeof(T));
		old = (old & keep) | bits;
		std::memcpy(ram_ + pa, &old, sizeof(T));
		++page_stores_[pa >> 12];
		return true;
	}
	// For a 4-byte unit with keep 0x0000ffff only the bytes at offsets 2 and 3 are written. A bus
	// error ends the loop, and the bytes written before it stay written.
	for (unsigned i = 0; i < sizeof(T); i++)
		if (!((keep >> (8 * i)) & 0xff) && !store_io(pa + i, 1, (bits >> (8 * i)) & 0xff))
			return false;
	return true;
}

inline const Decoded *Cpu::fetch()
{
	// The mask keeps the low two bits of the pc, so this one comparison also sends a misaligned pc
	// to fetch_slow(), which raises the address error.
	if ((pc_ & 0xfffff003u) != fetch_vpage_)
		return fetch_slow();
	unsigned i = (pc_ >> 2) & 1023;
	Decoded *d = &fetch_dpage_[i];
	uint32_t w = fetch_wpage_[i];
	// The word in RAM is compared on each fetch, so code changed by a store or by a device is
	// decoded again with no explicit invalidation.
	if (d->raw != w || d->op == OP_UNDECODED)
		*d = decode(w);
	return d;
}

const Decoded *Cpu::fetch_slow()
{
	if (pc_ & 3) {
		address_error(pc_, false);
		return nullptr;
	}
	if ((pc_ & ~0xfffu) == fetch2_vpage_) {
		// The page fetched from before this one (a call and its return, an exception
		// vector and the code it interrupted).
		swap_fetch();
		// After the swap the first comparison in fetch() holds, so this does not come back here.
		return fetch();
	}
	uint64_t pa;
	if (!translate(pc_, ACC_FETCH, pa))
		return nullptr;
	if (pa < ram_size_) {
		// Keyed by physical page: two virtual addresses of one page share its decoded instructions
		// and blocks.
		auto &page = dpages_[pa >> 12];
		if (!page) {
			// Decoded whole, so an entry always belongs to its raw word and a fetch
			// only compares the two.
			page.reset(new CodePage);
			page->pa = pa & ~0xfffull;
			const uint32_t *w = (const uint32_t *)(ram_ + (pa & ~0xfffull));
			for (unsigned i = 0; i < 1024; i++)
				page->dec[i] = decode(w[i]);
		}
		// The current page becomes the second one before it is replaced, so a call and its return
		// between two pages need no translation.
		fetch2_vpage_ = fetch_vpage_;
		fetch2_dpage_ = fetch_dpage_;
		fetch2_wpage_ = fetch_wpage_;
		fetch2_cpage_ = fetch_cpage_;
		fetch_vpage_ = pc_ & ~0xfffu;
		fetch_dpage_ = page->dec;
		fetch_cpage_ = page.get();
		fetch_wpage_ = (const uint32_t *)(ram_ + (pa & ~0xfffull));
		return fetch();
	}
	// The hook returns true when it has dealt with the fetch itself; the run then stops, keeping a
	// reason the hook may have given already. If it returns false, the word is fetched from the
	// bus as usual.
	if (pa >= FIRMWARE_BASE && pa < FIRMWARE_END && on_firmware_fetch &&
	    on_firmware_fetch(*this, (uint32_t)pa)) {
		if (stop_ == Stop::None)
			stop(Stop::Monitor, 0);
		return nullptr;
	}
	uint64_t w;
	if (!load_io(pa, 4, w, true))
		return nullptr;
	// Code outside RAM is read and decoded afresh on each fetch. The result is good only until the
	// next such fetch on this thread.
	static thread_local Decoded io;
	io = decode((uint32_t)w);
	return &io;
}

// --- coprocessor 0 ------------------------------------------------------------

uint64_t Cpu::cp0_read(unsigned reg) const
{
	// Random, Count and Cause are worked out at the time of the read; the rest are plain stored
	// values. MFC0 keeps only the low 32 bits, sign-extended, while DMFC0 takes the whole value.
	switch (reg) {
	case CP0_INDEX: return index_;
	case CP0_RANDOM: return random();
	case CP0_ENTRYLO0: return entrylo0_;
	case CP0_ENTRYLO1: return entrylo1_;
	case CP0_CONTEXT: return context_;
	case CP0_PAGEMASK: return pagemask_;
	case CP0_WIRED: return wired_;
	case CP0_BADVADDR: return badvaddr_;
	case CP0_COUNT: return count();
	case CP0_ENTRYHI: return entryhi_;
	case CP0_COMPARE: return compare_;
	case CP0_STATUS: return status_;
	case CP0_CAUSE: return cause();
	case CP0_EPC: return epc_;
	case CP0_PRID: return cfg_.prid;
	case CP0_CONFIG: return config_;
	case CP0_LLADDR: return lladdr_;
	case CP0_XCONTEXT: return xcontext_;
	case CP0_ECC: return ecc_;
	case CP0_TAGLO: return taglo_;
	case CP0_TAGHI: return taghi_;
	case CP0_ERROREPC: return errorepc_;
	default: return 0;	// WatchLo/Hi, CacheErr and the reserved numbers
	}
}

void Cpu::cp0_write(unsigned reg, uint64_t v)
{
	switch (reg) {
	// Bit 31 is the failed-probe flag set by TLBP and is not changed by software writes.
	case CP0_INDEX: index_ = (index_ & 0x80000000) | ((uint32_t)v & 0x3f); break;
	case CP0_ENTRYLO0: entrylo0_ = v & ENTRYLO_MASK; break;
	case CP0_ENTRYLO1: entrylo1_ = v & ENTRYLO_MASK; break;
	// Software owns the upper part; the low 23 bits belong to tlb_exception() and are kept.
	case CP0_CONTEXT: context_ = (context_ & 0x7fffffull) | (v & ~0x7fffffull); break;
	case CP0_PAGEMASK: pagemask_ = (uint32_t)v & PAGEMASK_MASK; break;
	// Moving the base restarts Random at the top entry, with the new lower bound in force.
	case CP0_WIRED: wired_ = (uint32_t)v & 0x3f; random_base_ = instret_; break;
	case CP0_COUNT:
		// Chosen so that Count reads v now. Writing 0x10 at cycle 1000 gives a bias of 0x10 - 500;
		// at cycle 1010 Count is then 505 - 500 + 0x10 = 0x15.
		count_bias_ = (uint32_t)v - (uint32_t)(clock_.cycles() / 2);
		schedule_compare();
		break;
	case CP0_ENTRYHI: {
		uint8_t asid = (uint8_t)entryhi_;
		entryhi_ = v & ENTRYHI_MASK;
		// Cached translations are not tagged with the address space, so a new ASID has to drop
		// them. Rewriting EntryHi with the same ASID is common in TLB handlers and costs nothing.
		if ((uint8_t)entryhi_ != asid)
			flush_utlb();
		break;
	}
	case CP0_COMPARE:
		compare_ = (uint32_t)v;
		// Writing Compare is what acknowledges the timer interrupt, even if the value is
		// unchanged.
		timer_ip_ = false;
		schedule_compare();
		break;
	case CP0_STATUS: {
		uint32_t n = (uint32_t)v & ST_WRITABLE;
		n = (n & ~ST_TS) | (n & status_ & ST_TS);	// TS can only be cleared
		status_ = n;
		update_mode();
		flush_fetch();
		// A write may unmask an interrupt that is already waiting; ending the batch lets run()
		// look before more instructions go by.
		end_batch();
		break;
	}
	// Only the software interrupt bits can be written. Setting one may raise an interrupt at once,
	// hence the end of the batch.
	case CP0_CAUSE: cause_ = (cause_ & ~CAUSE_SW) | ((uint32_t)v & CAUSE_SW); end_batch(); break;
	case CP0_EPC: epc_ = v; break;
	// Only the low three bits are writable; the others keep what the configuration gave at reset.
	case CP0_CONFIG: config_ = (config_ & ~7u) | ((uint32_t)v & 7); break;
	case CP0_LLADDR: lladdr_ = (uint32_t)v; break;
	case CP0_XCONTEXT: xcontext_ = (xcontext_ & 0x1ffffffffull) | (v & ~0x1ffffffffull); break;
	case CP0_ECC: ecc_ = (uint32_t)v & 0xff; break;
	case CP0_TAGLO: taglo_ = (uint32_t)v; break;
	case CP0_TAGHI: taghi_ = (uint32_t)v; break;
	case CP0_ERROREPC: errorepc_ = v; break;
	default: break;		// read-only or unimplemented
	}
}

void Cpu::tlb_write(int i)
{
	// The index field has six bits and can exceed the number of entries, so it is folded into
	// range.
	i %= Tlb::SIZE;
	tlb.write(i, pagemask_, entryhi_, entrylo0_, entrylo1_);
	// What entry i translated is no longer cached; a new entry cannot change another's
	// pages without a conflict, which flushes everything.
	tlb_gen_[i] = ++utlb_gen_;
	// The page being executed may have been mapped by the replaced entry, so it has to be
	// translated again.
	flush_mapped_fetch();
	if (tlb.conflict(i) >= 0) {
		flush_utlb();
		// Two entries answer for the same address: the real TLB shuts down.
		status_ |= ST_TS;
		exception(EXC_MCHECK);
	}
}

// --- floating-point unit registers --------------------------------------------

uint32_t Cpu::fpr_word(unsigned n) const
{
	if (status_ & ST_FR)
		return (uint32_t)fpr_[n];
	// With FR clear the registers pair up: register 5 is the upper half of fpr_[4]. With FR set
	// each number has its own 64-bit register and the low half is used.
	return (n & 1) ? (uint32_t)(fpr_[n & ~1u] >> 32) : (uint32_t)fpr_[n];
}

void Cpu::set_fpr_word(unsigned n, uint32_t v)
{
	if (status_ & ST_FR) {
		// A 32-bit write leaves the other half of the register as it was.
		fpr_[n] = (fpr_[n] & ~0xffffffffull) | v;
	} else if (n & 1) {
		uint64_t &x = fpr_[n & ~1u];
		x = (x & 0xffffffffull) | ((uint64_t)v << 32);
	} else {
		fpr_[n] = (fpr_[n] & ~0xffffffffull) | v;
	}
}

void Cpu::ctc1(unsigned reg, uint32_t v)
{
	// Other control registers, and the whole operation on a CPU without an FPU, are ignored.
	if (reg != 31 || !cfg_.fpu)
		return;
	fcr31_ = v & FCSR_MASK;
	// Software can cause a trap by writing a cause bit together with its enable: bits 12 and 7 set
	// give causes 1 and enables 0x21, which overlap. The register keeps the written value when the
	// exception is taken.
	uint32_t causes = (fcr31_ >> 12) & 0x3f;
	uint32_t enables = ((fcr31_ >> 7) & 0x1f) | 0x20;	// unimplemented always traps
	if (causes & enables)
		exception(EXC_FPE);
}

// --- the interpreter ----------------------------------------------------------

Stop Cpu::run(uint64_t max_instructions)
{
	// Compared with instret_, which is not reset between runs, so this is a total count and not a
	// number for this call.
	limit_ = max_instructions;
	bus_.halted = false;
	stop_ = Stop::None;
	bus_dirty_ = true;
	++device_event_epoch;		// host code may have changed devices since the last run
	++device_ram_writes;		// and RAM
	while (stop_ == Stop::None && !bus_.halted) {
		uint64_t now = clock_.cycles();
		// Devices change their next event only when accessed or ticked.
		if (bus_dirty_) {
			bus_next_ = bus_.next_event();
			bus_dirty_ = false;
		}
		// Devices are ticked before interrupts are looked at below, so one raised by this tick is
		// taken in the same pass.
		if (now >= bus_next_) {
			bus_.tick(now);
			bus_next_ = bus_.next_event();
		}
		// The flag stays until Compare is written. The next match is a full wrap of Count away:
		// 2^32 steps of two cycles.
		if (now >= compare_cycle_) {
			timer_ip_ = true;
			compare_cycle_ += 2ull << 32;
		}
		if (instret_ >= limit_) {
			stop(Stop::Limit, 3);
			break;
		}
		// Taken between instructions: the one about to run counts as the interrupted one. If it is
		// a delay slot, in_ds_ makes EPC point at the branch, so the pair runs again together.
		if (interrupt_pending()) {
			cur_pc_ = pc_;
			in_ds_ = next_ds_;
			exception(EXC_INT);
		}
		uint64_t end = bus_next_;
		if (compare_cycle_ < end)
			end = compare_cycle_;
		// An instruction costs at least one cycle, so the instructions left can be used as cycles:
		// at cycle 100 with 50 left and the next event at 1000, the batch ends at 150.
		uint64_t left = limit_ - instret_;
		if (left < end - now)
			end = now + left;
		// A batch has room for at least one instruction, or the loop would not move on.
		if (end <= now)
			end = now + 1;
		batch_end_ = end;
		execute();
	}
	// The bus was halted without going through stop(), so there is no reason recorded yet.
	if (bus_.halted && stop_ == Stop::None)
		stop_ = Stop::Monitor;
	return stop_;
}

namespace {

inline __attribute__((always_inline)) bool same_words(const uint32_t *a, const uint32_t *b,
							unsigned n)
{
	// Differences are gathered without an early exit, as the usual answer is equal. Words go two
	// at a time, with the odd last one alone below.
	uint64_t diff = 0;
	unsigned k = 0;
	for (; k + 2 <= n; k += 2) {
		uint64_t x, y;
		std::memcpy(&x, a + k, 8);
		std::memcpy(&y, b + k, 8);
		diff |= x ^ y;
	}
	if (k < n)
		diff |= a[k] ^ b[k];
	return diff == 0;
}

// Operations that move the pc. All but ERET have a delay slot, which is why build_block() asks
// is_terminator() first.
bool is_transfer(unsigned op)
{
	switch (op) {
	case OP_JR: case OP_JALR: case OP_BLTZ: case OP_BGEZ: case OP_BLTZL: case OP_BGEZL:
	case OP_BLTZAL: case OP_BGEZAL: case OP_BLTZALL: case OP_BGEZALL: case OP_J:
	case OP_JAL: case OP_BEQ: case OP_BNE: case OP_BLEZ: case OP_BGTZ: case OP_BEQL:
	case OP_BNEL: case OP_BLEZL: case OP_BGTZL: case OP_BC1: case OP_ERET:
		return true;
	default:
		return false;
	}
}

// Ends its block by itself: raises an exception or returns from one.
bool is_terminator(unsigned op)
{
	return op == OP_SYSCALL || op == OP_BREAK || op == OP_ERET;
}

bool is_branch(unsigned op)	// pc-relative
{
	// Only these have their immediate rebased by build_block(). The register and region jumps
	// compute their targets differently, and the coprocessor branch has no block handler.
	return is_transfer(op) && op != OP_JR && op != OP_JALR && op != OP_J && op != OP_JAL &&
	       op != OP_BC1 && op != OP_ERET;
}

} // namespace

// Shared by all CPUs and filled by the first execute(), since the addresses of its labels exist
// only inside that function. build_block() is called from there, so the table is ready by then.
const void *const *Cpu::block_handlers_ = nullptr;

// The handler a block runs `d` with, or nullptr when the one-at-a-time loop must run it.
// Writes to $0 become no-ops where nothing else can happen; where something can (an
// overflow, a fault), the instruction stays out of blocks, which never write $0.
static const void *block_handler(const void *const *handlers, const Decoded &d)
{
	const void *h = handlers[d.op];
	if (!h)
		return nullptr;
	// pure means that the register write is the only effect, so with $0 as the target nothing
	// remains to be done. An addu into $0 becomes a no-op, while a lw into $0 can still fault and
	// stays out of blocks.
	bool writes_rd = false, writes_rt = false, pure = true;
	switch (d.op) {
	case OP_SLL: case OP_SRL: case OP_SRA: case OP_SLLV: case OP_SRLV: case OP_SRAV:
	case OP_MOVZ: case OP_MOVN: case OP_MFHI: case OP_MFLO: case OP_ADDU: case OP_SUBU:
	case OP_AND: case OP_OR: case OP_XOR: case OP_NOR: case OP_SLT: case OP_SLTU:
	case OP_DADDU: case OP_DSUBU: case OP_DSLL: case OP_DSRL: case OP_DSRA:
	case OP_DSLL32: case OP_DSRL32: case OP_DSRA32:
		writes_rd = true;
		break;
	case OP_ADD: case OP_SUB: case OP_JALR:
		writes_rd = true;
		pure = false;
		break;
	case OP_ADDIU: case OP_SLTI: case OP_SLTIU: case OP_ANDI: case OP_ORI: case OP_XORI:
	case OP_LUI: case OP_DADDIU:
		writes_rt = true;
		break;
	case OP_ADDI: case OP_LB: case OP_LBU: case OP_LH: case OP_LHU: case OP_LW: case OP_LWU:
	case OP_LD: case OP_MFC0:
		writes_rt = true;
		pure = false;
		break;
	case OP_MTC0:
		// The other CP0 writes can change the mode, the timing or the mappings, which a running
		// block would not notice.
		if (d.rd != CP0_EPC && d.rd != CP0_ENTRYLO0 && d.rd != CP0_ENTRYLO1)
			return nullptr;
		break;
	default:
		break;
	}
	if ((writes_rd && d.rd == 0) || (writes_rt && d.rt == 0)) {
		// A 64-bit operation must still be refused outside 64-bit mode.
		if (!pure || (d.flags & DECODED_64BIT))
			return nullptr;
		return handlers[OP_NOP];
	}
	// The extra handler tests the mode first and then jumps to the one for the operation itself,
	// so kernel and user code can share a block.
	if (d.flags & DECODED_64BIT)
		return handlers[OP_COUNT + 1];
	return h;
}

Cpu::Block *Cpu::build_block(CodePage *page, const uint32_t *words, unsigned i)
{
	constexpr unsigned MAX_LEN = 64;
	// An existing Block is refilled in place, so pointers to it held in blocks_at_ stay good after
	// a rebuild.
	auto &slot = page->blocks[i];
	if (!slot)
		slot.reset(new Block);
	Block &b = *slot;
	auto handler_at = [&](unsigned k) -> const void * {
		// The decoded entry may be older than the word in RAM, so it is brought up to date before
		// being copied into the block.
		Decoded &d = page->dec[k];
		if (d.raw != words[k] || d.op == OP_UNDECODED)
			d = decode(words[k]);
		return block_handler(block_handlers_, d);
	};
	BlockOp ops[MAX_LEN + 1];
	unsigned len = 0;
	bool ds = false;
	auto add = [&](unsigned k, const void *h) {
		BlockOp &o = ops[len];
		o.h = h;
		o.d = page->dec[k];
		o.off = 4 * (k - i);
		o.ds = false;
		// Blocks belong to physical pages and may run at more than one virtual address, so targets
		// are kept relative to the block's start. A branch at offset 8 with immediate 0x40 gets 8
		// + 4 + 0x40 = 0x4c, which is later added to the block's first pc.
		if (is_branch(o.d.op))
			o.d.imm = (int32_t)(o.off + 4 + (uint32_t)o.d.imm);	// from the block's start
		len++;
	};
	// A block stops at the end of its page, at 64 instructions or before the first one that has no
	// handler. It may come out empty, and execute() then runs that instruction singly.
	for (unsigned k = i; k < 1024 && len < MAX_LEN; k++) {
		const void *h = handler_at(k);
		if (!h)
			break;
		// Tested before the transfers: ERET is in both groups and must not be paired with a delay
		// slot.
		if (is_terminator(page->dec[k].op)) {
			add(k, h);
			break;
		}
		if (is_transfer(page->dec[k].op)) {
			// With its delay slot, which must be in the page and a block instruction
			// that does not transfer control itself.
			if (k + 1 >= 1024 || len + 2 > MAX_LEN)
				break;
			const void *h2 = handler_at(k + 1);
			if (!h2 || is_transfer(page->dec[k + 1].op) || is_terminator(page->dec[k + 1].op))
				break;
			add(k, h);
			add(k + 1, h2);
			ops[len - 1].ds = ds = true;
			break;
		}
		add(k, h);
	}
	b.pa = page->pa + 4 * i;
	// These two counts date the copy of the words below. While neither has moved, execute() runs
	// the block without looking at RAM.
	b.page_stores = page_stores_[b.pa >> 12];
	b.ram_writes = device_ram_writes;
	b.len = len;
	b.ds = ds;
	// An empty block still keeps one word, so a change of the instruction that stopped it is
	// noticed and the block is built again.
	unsigned nw = b.nwords = len ? len : 1;
	b.words.reset(new uint32_t[nw]);
	std::memcpy(b.words.get(), words + i, 4 * nw);
	b.ops.reset(new BlockOp[len + 1]);
	std::copy(ops, ops + len, b.ops.get());
	// One entry past the last instruction leads to b_end, so handlers simply step forward without
	// testing for the end.
	b.ops[len].h = block_handlers_[OP_COUNT];
	b.ops[len].off = 4 * len;
	b.ops[len].ds = false;
	return &b;
}

#define RS (r[d->rs])
#define RT (r[d->rt])
#define RD (r[d->rd])
#define S32(x) sx32((uint32_t)(x))
// Addresses are cut to 32 bits after the signed addition: base 0xffffffff80001000 with offset -4
// gives 0x80000ffc.
#define EA ((uint32_t)(RS + (int64_t)d->imm))
// Branches on one copy of the pc state: the members in slow_op(), the fast loop's locals
// in execute(). A likely branch not taken skips its delay slot.
#define BRANCH_ON(cond, CUR, PC, NPC, DS)                                           \
	do {                                                                        \
		DS = true;                                                          \
		if (cond)                                                           \
			NPC = CUR + 4 + (uint32_t)d->imm;                           \
	} while (0)
// Not taken, a likely branch at 0x1000 continues at 0x1008, and DS stays false since no slot
// follows.
#define BRANCH_LIKELY_ON(cond, CUR, PC, NPC, DS)                                    \
	do {                                                                        \
		if (cond) {                                                         \
			DS = true;                                                  \
			NPC = CUR + 4 + (uint32_t)d->imm;                           \
		} else {                                                            \
			PC = CUR + 8;                                               \
			NPC = PC + 4;                                               \
		}                                                                   \
	} while (0)
#define BRANCH(cond) BRANCH_ON(cond, cur_pc_, pc_, npc_, next_ds_)
#define BRANCH_LIKELY(cond) BRANCH_LIKELY_ON(cond, cur_pc_, pc_, npc_, next_ds_)
// The trap is raised after the pc has stepped on; exception() works from cur_pc_, so EPC still
// names the trapping instruction.
#define TRAP(cond)                                                                  \
	do {                                                                        \
		if (cond)                                                           \
			exception(EXC_TR);                                          \
	} while (0)
// The fast loop: pc, npc, the delay-slot state and the instruction count live in locals;
// the members are brought up to date (SYNC) before anything out of line that reads or
// changes them, and read back (RELOAD) after it. Exceptions, I/O, CP0 and the FPU go
// through slow_op().
void Cpu::execute()
{
	uint32_t pc = pc_, npc = npc_, cur = cur_pc_;
	bool next_ds = next_ds_, in_ds = in_ds_;
	uint32_t fvpage = fetch_vpage_;
	Decoded *fdpage = fetch_dpage_;
	const uint32_t *fwpage = fetch_wpage_;
	CodePage *fcpage = fetch_cpage_;
	// Kernel mode may use the 64-bit operations freely; the other modes need the check in
	// mode64_refused().
	bool checks64 = mode_ != 0;
	// The block being run: its first pc, where it goes after its last instruction, the
	// instruction count before it, and the physical bytes it was built from.
	const Block *blk = nullptr;
	const BlockOp *op = nullptr;
	uint32_t bpc = 0, btarget = 0;
	uint64_t nb = 0;
	// Two entries more than there are operations: the end of a block and the 64-bit check. Being
	// static, entries that the table leaves out are null, which keeps those operations out of
	// blocks.
	static const void *handlers[OP_COUNT + 2];
	if (!block_handlers_) {
		// nullptr: left to the one-at-a-time loop.
		const std::pair<unsigned, const void *> table[] = {
			{OP_NOP, &&b_nop}, {OP_SYNC, &&b_nop}, {OP_PREF, &&b_nop},
			{OP_SLL, &&b_sll}, {OP_SRL, &&b_srl}, {OP_SRA, &&b_sra},
			{OP_SLLV, &&b_sllv}, {OP_SRLV, &&b_srlv}, {OP_SRAV, &&b_srav},
			{OP_JR, &&b_jr}, {OP_JALR, &&b_jalr}, {OP_MOVZ, &&b_movz}, {OP_MOVN, &&b_movn},
			{OP_MFHI, &&b_mfhi}, {OP_MTHI, &&b_mthi}, {OP_MFLO, &&b_mflo}, {OP_MTLO, &&b_mtlo},
			{OP_MULT, &&b_mult}, {OP_MULTU, &&b_multu}, {OP_ADD, &&b_add}, {OP_ADDU, &&b_addu},
			{OP_SUB, &&b_sub}, {OP_SUBU, &&b_subu}, {OP_AND, &&b_and}, {OP_OR, &&b_or},
			{OP_XOR, &&b_xor}, {OP_NOR, &&b_nor}, {OP_SLT, &&b_slt}, {OP_SLTU, &&b_sltu},
			{OP_DADDU, &&b_daddu}, {OP_DSUBU, &&b_dsubu}, {OP_DSLL, &&b_dsll},
			{OP_DSRL, &&b_dsrl}, {OP_DSRA, &&b_dsra}, {OP_DSLL32, &&b_dsll32},
			{OP_DSRL32, &&b_dsrl32}, {OP_DSRA32, &&b_dsra32},
			{OP_BLTZ, &&b_bltz}, {OP_BGEZ, &&b_bgez}, {OP_BLTZL, &&b_bltzl},
			{OP_BGEZL, &&b_bgezl}, {OP_BLTZAL, &&b_bltzal}, {OP_BGEZAL, &&b_bgezal},
			{OP_J, &&b_j}, {OP_JAL, &&b_jal}, {OP_BEQ, &&b_beq}, {OP_BNE, &&b_bne},
			{OP_BLEZ, &&b_blez}, {OP_BGTZ, &&b_bgtz}, {OP_BEQL, &&b_beql},
			{OP_BNEL, &&b_bnel}, {OP_BLEZL, &&b_blezl}, {OP_BGTZL, &&b_bgtzl},
			{OP_ADDI, &&b_addi}, {OP_ADDIU, &&b_addiu}, {OP_SLTI, &&b_slti},
			{OP_SLTIU, &&b_sltiu}, {OP_ANDI, &&b_andi}, {OP_ORI, &&b_ori},
			{OP_XORI, &&b_xori}, {OP_LUI, &&b_lui}, {OP_DADDIU, &&b_daddiu},
			{OP_LB, &&b_lb}, {OP_LBU, &&b_lbu}, {OP_LH, &&b_lh}, {OP_LHU, &&b_lhu},
			{OP_LW, &&b_lw}, {OP_LWU, &&b_lwu}, {OP_LD, &&b_ld}, {OP_SB, &&b_sb},
			{OP_SH, &&b_sh}, {OP_SW, &&b_sw}, {OP_SD, &&b_sd}, {OP_CACHE, &&b_cache},
			{OP_MFC0, &&b_mfc0}, {OP_MTC0, &&b_mtc0}, {OP_SYSCALL, &&b_syscall},
			{OP_BREAK, &&b_break}, {OP_ERET, &&b_eret},
			{OP_COUNT, &&b_end}, {OP_COUNT + 1, &&b_check64},
		};
		for (const auto &[o, h] : table)
			handlers[o] = h;
		block_handlers_ = handlers;
	}
	uint64_t n = 0;		// instructions run since the members were last synced
	uint64_t left;		// instructions this batch allows from that point
	{
		uint64_t now = clock_.cycles();
		// The batch may already be over, and a plain subtraction would then wrap to a huge
		// allowance.
		left = batch_end_ > now ? batch_end_ - now : 0;
	}
	// The fetch pages' locals from the members.
#define LOAD_FETCH()                                                                \
	do {                                                                        \
		fvpage = fetch_vpage_;                                              \
		fdpage = fetch_dpage_;                                              \
		fwpage = fetch_wpage_;                                              \
		fcpage = fetch_cpage_;                                              \
	} while (0)
// Charges the pending instructions to the clock and to instret_ exactly once, by zeroing n, and
// publishes the pc state. Without it a callee would see an old time, a wrong Count and the wrong
// instruction for EPC.
#define SYNC()                                                                      \
	do {                                                                        \
		clock_.advance(n);                                                  \
		instret_ += n;                                                      \
		n = 0;                                                              \
		cur_pc_ = cur;                                                      \
		in_ds_ = in_ds;                                                     \
		pc_ = pc;                                                           \
		npc_ = npc;                                                         \
		next_ds_ = next_ds;                                                 \
	} while (0)
// The callee may have jumped, changed the mode, swapped fetch pages or moved batch_end_, so all of
// these are read again. cur and in_ds are not, as the next instruction sets them anew.
#define RELOAD()                                                                    \
	do {                                                                        \
		pc = pc_;                                                           \
		npc = npc_;                                                         \
		next_ds = next_ds_;                                                 \
		LOAD_FETCH();                                                       \
		checks64 = mode_ != 0;                                              \
		uint64_t now_ = clock_.cycles();                                    \
		left = batch_end_ > now_ ? batch_end_ - now_ : 0;                   \
	} while (0)
	// ERET in kernel mode, as in slow_op(), with the pc state kept in the locals.
#define F_ERET()                                                                    \
	do {                                                                        \
		if (status_ & ST_ERL) {                                             \
			status_ &= ~ST_ERL;                                         \
			pc = (uint32_t)errorepc_;                                   \
		} else {                                                            \
			status_ &= ~ST_EXL;                                         \
			pc = (uint32_t)epc_;                                        \
		}                                                                   \
		npc = pc + 4;                                                       \
		llbit_ = false;                                                     \
		update_mode();                                                      \
		LOAD_FETCH();                                                       \
		checks64 = mode_ != 0;                                              \
		if (interrupt_pending())                                            \
			left = n;	/* taken before the next instruction */      \
	} while (0)
#define F_BRANCH(cond) BRANCH_ON(cond, cur, pc, npc, next_ds)
#define F_BRANCH_LIKELY(cond) BRANCH_LIKELY_ON(cond, cur, pc, npc, next_ds)
// The members must hold this instruction's cur_pc_ and in_ds_ before the exception reads them;
// afterwards the locals follow the handler's pc.
#define F_RAISE(code)                                                               \
	do {                                                                        \
		SYNC();                                                             \
		exception(code);                                                    \
		RELOAD();                                                           \
	} while (0)
// load() does the access again in full when the fast way declines, raising any fault. The
// assignment is made only on success, so a faulting load leaves its target register unchanged and
// can be restarted.
#define F_LOAD(T, assign)                                                           \
	do {                                                                        \
		uint32_t va_ = EA;                                                  \
		T v_ = 0;                                                           \
		if (__builtin_expect(fast_load(va_, v_), 1)) {                      \
			assign;                                                     \
		} else {                                                            \
			SYNC();                                                     \
			bool ok_ = load(va_, v_);                                   \
			RELOAD();                                                   \
			if (ok_)                                                    \
				assign;                                             \
		}                                                                   \
	} while (0)
#define F_STORE(T)                                                                  \
	do {                                                                        \
		uint32_t va_ = EA;                                                  \
		T v_ = (T)RT;                                                       \
		if (!__builtin_expect(fast_store(va_, v_), 1)) {                    \
			SYNC();                                                     \
			store(va_, v_);                                             \
			RELOAD();                                                   \
		}                                                                   \
	} while (0)
	// Each pass runs a whole block or one instruction. RELOAD shortens left when something ended
	// the batch, so the loop needs no separate stop flag.
	while (n < left) {
		BlockAt &at = blocks_at_[(pc >> 2) % BLOCKS_AT];
		Block *b;
		// An entry counts only for the same pc and the same fetch generation. A delay slot does
		// not start a block: it is followed by the branch target, while a block assumes that its
		// instructions follow each other.
		if (__builtin_expect(at.pc == pc && at.gen == fetch_gen_ && !next_ds, 1)) {
			b = at.b;
			if (__builtin_expect(b->page_stores != page_stores_[b->pa >> 12] ||
					     b->ram_writes != device_ram_writes, 0))
				goto by_page;	// looked at again there
		} else {
		by_page:
			if (__builtin_expect((pc & 0xfffff003u) != fvpage, 0) &&
			    (pc & 0xfffff003u) == fetch2_vpage_) {
				// Back to the page fetched from before (see fetch_slow).
				swap_fetch();
				LOAD_FETCH();
			}
			// Code outside RAM, a page not fetched from yet and a pending delay slot are left to
			// the single-instruction path, which also does the translation.
			if ((pc & 0xfffff003u) != fvpage || next_ds)
				goto one;
			unsigned i = (pc >> 2) & 1023;
			b = fcpage->blocks[i].get();
			if (__builtin_expect(!b, 0)) {
				b = build_block(fcpage, fwpage, i);
			} else if (__builtin_expect(b->page_stores != page_stores_[b->pa >> 12] ||
						    b->ram_writes != device_ram_writes, 0)) {
				// A count moves on for data stored in the same page too. If the block's own words
				// are unchanged it is kept and only its counts are renewed; otherwise it is
				// rebuilt.
				if (same_words(b->words.get(), fwpage + i, b->nwords)) {
					b->page_stores = page_stores_[b->pa >> 12];
					b->ram_writes = device_ram_writes;
				} else {
					b = build_block(fcpage, fwpage, i);
				}
			}
			at.pc = pc;
			at.gen = fetch_gen_;
			at.b = b;
		}
		// A block is entered only if all of it fits: with n at 10 and left at 20, a block of 12 is
		// not started and its instructions run singly. The handlers therefore need no budget test.
		if (b->len && n + b->len <= left) {
			blk = b;
			bpc = pc;
			// Where control falls through to; a taken branch in the block overwrites it.
			btarget = pc + 4 * b->len;
			// Handlers find their own count as nb plus their index. After a slow access B_GO_ON
			// sets nb again, and it may wrap below zero: at index 2 of 8 it becomes 5 - 8, and
			// index 3 then gives 0.
			nb = n;
			// The whole block is charged in advance. Whoever leaves it early has to correct n.
			n += b->len;
			op = b->ops.get();
			r[0] = 0;	// the loop clears it before an instruction, not after
			goto *op->h;
		}
	one:
		// Counted before it runs, so an instruction that faults is counted as well; the
		// double-fault test in exception() relies on it.
		n++;
		cur = pc;
		in_ds = next_ds;
		next_ds = false;
		const Decoded *d;
		if (__builtin_expect((cur & 0xfffff003u) == fvpage, 1)) {
			unsigned i = (cur >> 2) & 1023;
			Decoded *e = &fdpage[i];
			uint32_t w = fwpage[i];
			// As in fetch(), the comparison with RAM catches code that was overwritten.
			if (__builtin_expect(e->raw != w, 0))
				*e = decode(w);
			d = e;
		} else if ((cur & 0xfffff003u) == fetch2_vpage_) {
			// Back to the page fetched from before (see fetch_slow).
			swap_fetch();
			LOAD_FETCH();
			unsigned i = (cur >> 2) & 1023;
			Decoded *e = &fdpage[i];
			uint32_t w = fwpage[i];
			if (e->raw != w)
				*e = decode(w);
			d = e;
		} else {
			SYNC();
			d = fetch_slow();
			RELOAD();
			// The fetch raised an exception or stopped the run. pc already holds where to go on,
			// so it must not be stepped.
			if (!d)
				continue;
		}
		pc = npc;
		npc = pc + 4;
		// The previous instruction may have written $0. Clearing it before each instruction lets
		// the cases below store their results without testing the register number.
		r[0] = 0;
		if (__builtin_expect((d->flags & DECODED_64BIT) && checks64, 0)) {
			SYNC();
			bool refused = mode64_refused(d);
			RELOAD();
			if (refused)
				continue;
		}
		switch (d->op) {
		case OP_NOP: break;
		case OP_SLL: RD = S32((uint32_t)RT << d->sa); break;
		case OP_SRL: RD = S32((uint32_t)RT >> d->sa); break;
		case OP_SRA: RD = S32((int32_t)RT >> d->sa); break;
		case OP_SLLV: RD = S32((uint32_t)RT << (RS & 31)); break;
		case OP_SRLV: RD = S32((uint32_t)RT >> (RS & 31)); break;
		case OP_SRAV: RD = S32((int32_t)RT >> (RS & 31)); break;
		case OP_JR: next_ds = true; npc = (uint32_t)RS; break;
		case OP_JALR: {
			// The target is read before the link is written, as both may name the same register.
			uint32_t t = (uint32_t)RS;
			RD = S32(cur + 8);
			next_ds = true;
			npc = t;
			break;
		}
		case OP_MOVZ: if (RT == 0) RD = RS; break;
		case OP_MOVN: if (RT != 0) RD = RS; break;
		case OP_SYSCALL: F_RAISE(EXC_SYS); break;
		case OP_BREAK: F_RAISE(EXC_BP); break;
		case OP_SYNC: break;
		case OP_MFHI: RD = hi; break;
		case OP_MTHI: hi = RS; break;
		case OP_MFLO: RD = lo; break;
		case OP_MTLO: lo = RS; break;
		case OP_MULT: {
			// Both halves are sign-extended into 64-bit registers: -1 times 2 gives lo
			// 0xfffffffffffffffe and hi all ones.
			int64_t p = (int64_t)(int32_t)RS * (int32_t)RT;
			lo = S32(p);
			hi = S32((uint64_t)p >> 32);
			break;
		}
		case OP_MULTU: {
			uint64_t p = (uint64_t)(uint32_t)RS * (uint32_t)RT;
			lo = S32(p);
			// Sign-extended although the product is unsigned: 0xffffffff squared is
			// 0xfffffffe00000001, which leaves hi as 0xfffffffffffffffe.
			hi = S32(p >> 32);
			break;
		}
		case OP_ADD: {
			int32_t res;
			// On overflow, such as 0x7fffffff + 1, the target register keeps its old value and
			// only the exception happens.
			if (__builtin_add_overflow((int32_t)RS, (int32_t)RT, &res))
				F_RAISE(EXC_OV);
			else
				RD = S32(res);
			break;
		}
		case OP_ADDU: RD = S32((uint32_t)RS + (uint32_t)RT); break;
		case OP_SUB: {
			int32_t res;
			if (__builtin_sub_overflow((int32_t)RS, (int32_t)RT, &res))
				F_RAISE(EXC_OV);
			else
				RD = S32(res);
			break;
		}
		case OP_SUBU: RD = S32((uint32_t)RS - (uint32_t)RT); break;
		case OP_AND: RD = RS & RT; break;
		case OP_OR: RD = RS | RT; break;
		case OP_XOR: RD = RS ^ RT; break;
		case OP_NOR: RD = ~(RS | RT); break;
		case OP_SLT: RD = (int64_t)RS < (int64_t)RT; break;
		case OP_SLTU: RD = RS < RT; break;
		case OP_DADDU: RD = RS + RT; break;
		case OP_DSUBU: RD = RS - RT; break;
		case OP_DSLL: RD = RT << d->sa; break;
		case OP_DSRL: RD = RT >> d->sa; break;
		case OP_DSRA: RD = (uint64_t)((int64_t)RT >> d->sa); break;
		case OP_DSLL32: RD = RT << (d->sa + 32); break;
		case OP_DSRL32: RD = RT >> (d->sa + 32); break;
		case OP_DSRA32: RD = (uint64_t)((int64_t)RT >> (d->sa + 32)); break;

		case OP_BLTZ: F_BRANCH((int64_t)RS < 0); break;
		case OP_BGEZ: F_BRANCH((int64_t)RS >= 0); break;
		case OP_BLTZL: F_BRANCH_LIKELY((int64_t)RS < 0); break;
		case OP_BGEZL: F_BRANCH_LIKELY((int64_t)RS >= 0); break;
		// The condition is taken before the link is written, since the tested register may be $31.
		// The link is written whether or not the branch is taken.
		case OP_BLTZAL: { bool c = (int64_t)RS < 0; r[31] = S32(cur + 8); F_BRANCH(c); break; }
		case OP_BGEZAL: { bool c = (int64_t)RS >= 0; r[31] = S32(cur + 8); F_BRANCH(c); break; }
		// The top four bits come from the delay slot's address: a jump at 0x8ffffffc lands in the
		// region of 0x90000000.
		case OP_J: next_ds = true; npc = ((cur + 4) & 0xf0000000u) | (uint32_t)d->imm; break;
		case OP_JAL:
			r[31] = S32(cur + 8);
			next_ds = true;
			npc = ((cur + 4) & 0xf0000000u) | (uint32_t)d->imm;
			break;
		case OP_BEQ: F_BRANCH(RS == RT); break;
		case OP_BNE: F_BRANCH(RS != RT); break;
		case OP_BLEZ: F_BRANCH((int64_t)RS <= 0); break;
		case OP_BGTZ: F_BRANCH((int64_t)RS > 0); break;
		case OP_BEQL: F_BRANCH_LIKELY(RS == RT); break;
		case OP_BNEL: F_BRANCH_LIKELY(RS != RT); break;
		case OP_BLEZL: F_BRANCH_LIKELY((int64_t)RS <= 0); break;
		case OP_BGTZL: F_BRANCH_LIKELY((int64_t)RS > 0); break;
		case OP_ADDI: {
			int32_t res;
			if (__builtin_add_overflow((int32_t)RS, d->imm, &res))
				F_RAISE(EXC_OV);
			else
				RT = S32(res);
			break;
		}
		case OP_ADDIU: RT = S32((uint32_t)RS + (uint32_t)d->imm); break;
		case OP_SLTI: RT = (int64_t)RS < (int64_t)d->imm; break;
		// The immediate is sign-extended first and compared unsigned after that, so -1 stands for
		// the largest value.
		case OP_SLTIU: RT = RS < (uint64_t)(int64_t)d->imm; break;
		case OP_ANDI: RT = RS & (uint32_t)d->imm; break;
		case OP_ORI: RT = RS | (uint32_t)d->imm; break;
		case OP_XORI: RT = RS ^ (uint32_t)d->imm; break;
		case OP_LUI: RT = S32(d->imm); break;
		case OP_DADDIU: RT = RS + (uint64_t)(int64_t)d->imm; break;

		case OP_LB: F_LOAD(uint8_t, RT = (uint64_t)(int64_t)(int8_t)v_); break;
		case OP_LBU: F_LOAD(uint8_t, RT = v_); break;
		case OP_LH: F_LOAD(uint16_t, RT = (uint64_t)(int64_t)(int16_t)v_); break;
		case OP_LHU: F_LOAD(uint16_t, RT = v_); break;
		case OP_LW: F_LOAD(uint32_t, RT = S32(v_)); break;
		case OP_LWU: F_LOAD(uint32_t, RT = v_); break;
		case OP_LD: F_LOAD(uint64_t, RT = v_); break;
		case OP_SB: F_STORE(uint8_t); break;
		case OP_SH: F_STORE(uint16_t); break;
		case OP_SW: F_STORE(uint32_t); break;
		case OP_SD: F_STORE(uint64_t); break;
		case OP_CACHE:
			// Cache operations have no effect in this model beyond the check that coprocessor 0
			// may be used.
			if (!kernel_ && !(status_ & ST_CU0))
				F_RAISE(EXC_CPU);
			break;
		case OP_PREF: break;
		// CP0 registers that neither depend on time nor change how the CPU runs.
		case OP_MFC0:
			// Count and Random depend on the clock and instret_, which lag by n until SYNC, so
			// reading them goes the slow way.
			if (kernel_ && d->rd != CP0_COUNT && d->rd != CP0_RANDOM)
				RT = S32(cp0_read(d->rd));
			else
				goto slow;
			break;
		case OP_MTC0:
			if (!kernel_)
				goto slow;
			switch (d->rd) {
			case CP0_EPC: epc_ = S32(RT); break;
			case CP0_ENTRYLO0: entrylo0_ = S32(RT) & ENTRYLO_MASK; break;
			case CP0_ENTRYLO1: entrylo1_ = S32(RT) & ENTRYLO_MASK; break;
			// Other registers can have side effects that the locals would miss; cp0_write()
			// handles them after a SYNC.
			default: goto slow;
			}
			break;
		case OP_ERET:
			if (!kernel_)
				goto slow;
			F_ERET();
			break;
		default:
		slow:
			// slow_op() reads and changes the members, so they are published before and read back
			// after it.
			SYNC();
			slow_op(d);
			RELOAD();
			break;
		}
		goto next;

	// Block handlers. Whatever a handler cannot finish on its fast path it leaves to
	// the one-at-a-time loop: B_BAIL puts the state back to just before the
	// instruction, so the instruction runs there exactly as it would have without blocks.
#define BRS (r[op->d.rs])
#define BRT (r[op->d.rt])
#define BRD (r[op->d.rd])
#define BEA ((uint32_t)(BRS + (int64_t)op->d.imm))
// Jumps straight from one handler to the next, without returning to the loop.
#define B_NEXT()                                                                    \
	do {                                                                        \
		++op;                                                               \
		goto *op->h;                                                        \
	} while (0)
// For the third instruction of a block, off is 8: n becomes nb + 2 and pc becomes bpc + 8, and the
// single path then counts the instruction itself. A handler may use this only while it has changed
// nothing yet, or the effect would happen twice.
#define B_BAIL()                                                                    \
	do {                                                                        \
		n = nb + op->off / 4;                                               \
		pc = bpc + op->off;                                                 \
		if (op->ds) {                                                       \
			npc = btarget;                                              \
			next_ds = true;                                             \
		} else {                                                            \
			npc = pc + 4;                                               \
		}                                                                   \
		goto one;                                                           \
	} while (0)
#define B_ALU(expr)                                                                 \
	do {                                                                        \
		expr;                                                               \
		B_NEXT();                                                           \
	} while (0)
// Only records the target. The delay slot still runs next, and b_end moves the pc.
#define B_BRANCH(cond)                                                              \
	do {                                                                        \
		if (cond)                                                           \
			btarget = bpc + (uint32_t)op->d.imm;                        \
		B_NEXT();                                                           \
	} while (0)
	// A likely branch not taken skips its delay slot, which was charged with the block.
#define B_BRANCH_LIKELY(cond)                                                       \
	do {                                                                        \
		if (cond) {                                                         \
			btarget = bpc + (uint32_t)op->d.imm;                        \
			B_NEXT();                                                   \
		}                                                                   \
		n--;                                                                \
		cur = bpc + op->off;                                                \
		in_ds = false;                                                      \
		pc = cur + 8;                                                       \
		npc = pc + 4;                                                       \
		goto next;                                                          \
	} while (0)
	// The pc state just after the instruction, as the one-at-a-time loop has it, for an
	// access that leaves the block's fast path (B_SLOW, B_IO).
#define B_AFTER_INSN()                                                              \
	unsigned idx_ = op->off / 4;                                                \
	in_ds = op->ds;                                                             \
	n = nb + idx_ + 1;                                                          \
	cur = bpc + op->off;                                                        \
	pc = in_ds ? btarget : cur + 4;                                             \
	npc = pc + 4;                                                               \
	uint64_t dma_ = device_ram_writes
	// The block goes on with the rest when `stop` is false, the batch allows the rest
	// and its words are as built (compared when `compare` or a device wrote RAM).
#define B_GO_ON(stop, compare)                                                      \
	uint64_t rest_ = blk->len - idx_ - 1;                                       \
	if ((stop) || rest_ > left ||                                               \
	    (((compare) || device_ram_writes != dma_) &&                            \
	     !same_words(blk->words.get(), (const uint32_t *)(ram_ + blk->pa), blk->len))) \
		goto next;                                                          \
	n = rest_;                                                                  \
	nb = rest_ - blk->len;                                                      \
	B_NEXT()
	// The slow path of an access, with the members brought up to date as for the
	// instruction alone. The block goes on only if the access finished, changed neither
	// the flow nor the fetch page, left the block's words alone and the batch allows
	// the rest; otherwise the loop goes on from the state the access left. The words
	// are compared again after a store, or when a device wrote RAM.
#define B_SLOW(call, after, words_may_change)                                        \
	do {                                                                        \
		B_AFTER_INSN();                                                     \
		uint32_t want_ = pc, gen_ = fetch_gen_;                             \
		SYNC();                                                             \
		bool ok_ = call;                                                    \
		RELOAD();                                                           \
		if (!ok_)                                                           \
			goto next;                                                  \
		after;                                                              \
		B_GO_ON(pc != want_ || fetch_gen_ != gen_, words_may_change);       \
	} while (0)
	// The same for an access that goes straight to a device: one that succeeds changes
	// nothing of the CPU but the time (and the batch's end), so only that is read back.
#define B_IO(call, after)                                                           \
	do {                                                                        \
		B_AFTER_INSN();                                                     \
		SYNC();                                                             \
		if (!(call)) {                                                      \
			RELOAD();                                                   \
			goto next;                                                  \
		}                                                                   \
		after;                                                              \
		uint64_t now_ = clock_.cycles();                                    \
		left = batch_end_ > now_ ? batch_end_ - now_ : 0;                   \
		B_GO_ON(false, false);                                              \
	} while (0)
	// A load that finds a device through the direct path goes straight to the bus.
#define B_LOAD(T, assign)                                                           \
	do {                                                                        \
		T v_;                                                               \
		uint32_t va_ = BEA;                                                 \
		uint64_t pa_;                                                       \
		if (__builtin_expect(!(va_ & (sizeof(T) - 1)) && fast_pa(va_, false, pa_), 1)) { \
			if (__builtin_expect(pa_ < ram_size_, 1)) {                 \
				std::memcpy(&v_, ram_ + pa_, sizeof(T));            \
				assign;                                             \
				B_NEXT();                                           \
			}                                                           \
			uint64_t x_;                                                \
			B_IO(load_io(pa_, sizeof(T), x_, false), (v_ = (T)x_, assign)); \
		}                                                                   \
		B_SLOW(load(va_, v_), assign, false);                               \
	} while (0)
	// A store into the block's own words is left to the loop, which sees the new code.
#define B_STORE(T)                                                                  \
	do {                                                                        \
		uint32_t va_ = BEA;                                                 \
		uint64_t pa_;                                                       \
		T v_ = (T)BRT;                                                      \
		if (__builtin_expect((va_ & (sizeof(T) - 1)) || !fast_pa(va_, true, pa_), 0)) \
			B_SLOW(store(va_, v_), (void)0, true);                      \
		if (__builtin_expect(pa_ >= ram_size_, 0))                          \
			B_IO(store_io(pa_, sizeof(T), v_), (void)0);                \
		if (__builtin_expect(pa_ + sizeof(T) > blk->pa && pa_ < blk->pa + 4 * blk->len, 0)) \
			B_BAIL();                                                   \
		std::memcpy(ram_ + pa_, &v_, sizeof(T));                            \
		++page_stores_[pa_ >> 12];                                          \
		B_NEXT();                                                           \
	} while (0)
	// The end of a block whose last instruction changes the flow by itself.
#define B_RAISE_END(code)                                                           \
	do {                                                                        \
		cur = bpc + op->off;                                                \
		in_ds = false;                                                      \
		pc = cur + 4;                                                       \
		npc = pc + 4;                                                       \
		F_RAISE(code);                                                      \
		goto next;                                                          \
	} while (0)
	b_nop: B_NEXT();
	b_sll: B_ALU(BRD = S32((uint32_t)BRT << op->d.sa));
	b_srl: B_ALU(BRD = S32((uint32_t)BRT >> op->d.sa));
	b_sra: B_ALU(BRD = S32((int32_t)BRT >> op->d.sa));
	b_sllv: B_ALU(BRD = S32((uint32_t)BRT << (BRS & 31)));
	b_srlv: B_ALU(BRD = S32((uint32_t)BRT >> (BRS & 31)));
	b_srav: B_ALU(BRD = S32((int32_t)BRT >> (BRS & 31)));
	// The target is taken now, so a delay slot that changes the register does not move it.
	b_jr: btarget = (uint32_t)BRS; B_NEXT();
	b_jalr: {
		uint32_t t = (uint32_t)BRS;
		BRD = S32(bpc + op->off + 8);
		btarget = t;
		B_NEXT();
	}
	b_movz: B_ALU(if (BRT == 0) BRD = BRS);
	b_movn: B_ALU(if (BRT != 0) BRD = BRS);
	b_mfhi: B_ALU(BRD = hi);
	b_mthi: B_ALU(hi = BRS);
	b_mflo: B_ALU(BRD = lo);
	b_mtlo: B_ALU(lo = BRS);
	b_mult: {
		int64_t p = (int64_t)(int32_t)BRS * (int32_t)BRT;
		lo = S32(p);
		hi = S32((uint64_t)p >> 32);
		B_NEXT();
	}
	b_multu: {
		uint64_t p = (uint64_t)(uint32_t)BRS * (uint32_t)BRT;
		lo = S32(p);
		hi = S32(p >> 32);
		B_NEXT();
	}
	b_add: {
		int32_t res;
		// Nothing has been written yet, so the single path can repeat the addition and raise the
		// overflow itself.
		if (__builtin_add_overflow((int32_t)BRS, (int32_t)BRT, &res))
			B_BAIL();
		BRD = S32(res);
		B_NEXT();
	}
	b_addu: B_ALU(BRD = S32((uint32_t)BRS + (uint32_t)BRT));
	b_sub: {
		int32_t res;
		if (__builtin_sub_overflow((int32_t)BRS, (int32_t)BRT, &res))
			B_BAIL();
		BRD = S32(res);
		B_NEXT();
	}
	b_subu: B_ALU(BRD = S32((uint32_t)BRS - (uint32_t)BRT));
	b_and: B_ALU(BRD = BRS & BRT);
	b_or: B_ALU(BRD = BRS | BRT);
	b_xor: B_ALU(BRD = BRS ^ BRT);
	b_nor: B_ALU(BRD = ~(BRS | BRT));
	b_slt: B_ALU(BRD = (int64_t)BRS < (int64_t)BRT);
	b_sltu: B_ALU(BRD = BRS < BRT);
	b_daddu: B_ALU(BRD = BRS + BRT);
	b_dsubu: B_ALU(BRD = BRS - BRT);
	b_dsll: B_ALU(BRD = BRT << op->d.sa);
	b_dsrl: B_ALU(BRD = BRT >> op->d.sa);
	b_dsra: B_ALU(BRD = (uint64_t)((int64_t)BRT >> op->d.sa));
	b_dsll32: B_ALU(BRD = BRT << (op->d.sa + 32));
	b_dsrl32: B_ALU(BRD = BRT >> (op->d.sa + 32));
	b_dsra32: B_ALU(BRD = (uint64_t)((int64_t)BRT >> (op->d.sa + 32)));
	b_bltz: B_BRANCH((int64_t)BRS < 0);
	b_bgez: B_BRANCH((int64_t)BRS >= 0);
	b_bltzl: B_BRANCH_LIKELY((int64_t)BRS < 0);
	b_bgezl: B_BRANCH_LIKELY((int64_t)BRS >= 0);
	b_bltzal: {
		bool c = (int64_t)BRS < 0;
		// The condition was read first, as in the loop, because the tested register may be $31.
		r[31] = S32(bpc + op->off + 8);
		B_BRANCH(c);
	}
	b_bgezal: {
		bool c = (int64_t)BRS >= 0;
		r[31] = S32(bpc + op->off + 8);
		B_BRANCH(c);
	}
	// The block's start may stand in for the delay slot's address here: both lie in one 4 KB page,
	// so their top four bits agree.
	b_j: btarget = (bpc & 0xf0000000u) | (uint32_t)op->d.imm; B_NEXT();
	b_jal:
		r[31] = S32(bpc + op->off + 8);
		btarget = (bpc & 0xf0000000u) | (uint32_t)op->d.imm;
		B_NEXT();
	b_beq: B_BRANCH(BRS == BRT);
	b_bne: B_BRANCH(BRS != BRT);
	b_blez: B_BRANCH((int64_t)BRS <= 0);
	b_bgtz: B_BRANCH((int64_t)BRS > 0);
	b_beql: B_BRANCH_LIKELY(BRS == BRT);
	b_bnel: B_BRANCH_LIKELY(BRS != BRT);
	b_blezl: B_BRANCH_LIKELY((int64_t)BRS <= 0);
	b_bgtzl: B_BRANCH_LIKELY((int64_t)BRS > 0);
	b_addi: {
		int32_t res;
		if (__builtin_add_overflow((int32_t)BRS, op->d.imm, &res))
			B_BAIL();
		BRT = S32(res);
		B_NEXT();
	}
	b_addiu: B_ALU(BRT = S32((uint32_t)BRS + (uint32_t)op->d.imm));
	b_slti: B_ALU(BRT = (int64_t)BRS < (int64_t)op->d.imm);
	b_sltiu: B_ALU(BRT = BRS < (uint64_t)(int64_t)op->d.imm);
	b_andi: B_ALU(BRT = BRS & (uint32_t)op->d.imm);
	b_ori: B_ALU(BRT = BRS | (uint32_t)op->d.imm);
	b_xori: B_ALU(BRT = BRS ^ (uint32_t)op->d.imm);
	b_lui: B_ALU(BRT = S32(op->d.imm));
	b_daddiu: B_ALU(BRT = BRS + (uint64_t)(int64_t)op->d.imm);
	// Reads RAM directly when it can. A device read or a miss leaves the fast path but may still
	// come back to the rest of the block.
	b_lb: B_LOAD(uint8_t, BRT = (uint64_t)(int64_t)(int8_t)v_);
	b_lbu: B_LOAD(uint8_t, BRT = v_);
	b_lh: B_LOAD(uint16_t, BRT = (uint64_t)(int64_t)(int16_t)v_);
	b_lhu: B_LOAD(uint16_t, BRT = v_);
	b_lw: B_LOAD(uint32_t, BRT = S32(v_));
	b_lwu: B_LOAD(uint32_t, BRT = v_);
	b_ld: B_LOAD(uint64_t, BRT = v_);
	// A direct store to RAM bumps the page count, so other blocks in that page are compared before
	// they run again.
	b_sb: B_STORE(uint8_t);
	b_sh: B_STORE(uint16_t);
	b_sw: B_STORE(uint32_t);
	b_sd: B_STORE(uint64_t);
	b_cache:
		if (!kernel_ && !(status_ & ST_CU0))
			B_BAIL();
		B_NEXT();
	b_mfc0:
		// Count and Random would read wrong here for one more reason: n already includes the whole
		// block.
		if (!kernel_ || op->d.rd == CP0_COUNT || op->d.rd == CP0_RANDOM)
			B_BAIL();
		BRT = S32(cp0_read(op->d.rd));
		B_NEXT();
	b_mtc0:
		// Only the registers build_block lets in: they change nothing else.
		if (!kernel_)
			B_BAIL();
		switch (op->d.rd) {
		case CP0_EPC: epc_ = S32(BRT); break;
		case CP0_ENTRYLO0: entrylo0_ = S32(BRT) & ENTRYLO_MASK; break;
		// block_handler() admits just three CP0 registers, so what remains here is EntryLo1.
		default: entrylo1_ = S32(BRT) & ENTRYLO_MASK; break;
		}
		B_NEXT();
	// Comes last in its block, so n already counts exactly up to this instruction and needs no
	// correction.
	b_syscall: B_RAISE_END(EXC_SYS);
	b_break: B_RAISE_END(EXC_BP);
	b_eret:
		// As the loop's, at the end of its block.
		if (!kernel_)
			B_BAIL();
		// F_ERET sets only where to go, so the state of the instruction itself is set here, as
		// b_end does for other blocks.
		cur = bpc + op->off;
		in_ds = false;
		next_ds = false;
		F_ERET();
		goto next;
	b_check64:
		// Tested at run time, since the same block may be entered in different modes.
		if (checks64)
			B_BAIL();
		goto *handlers[op->d.op];
	b_end:
		// Leaves the state as if the last instruction had just run singly: cur on it, in_ds
		// telling whether it was a delay slot, and pc at the recorded target.
		cur = bpc + 4 * (blk->len - 1);
		in_ds = blk->ds;
		pc = btarget;
		npc = pc + 4;
		next_ds = false;
	next:;
	}
	// Charges what ran since the last sync. Without it run() would see an old clock and could
	// repeat the batch.
	SYNC();
	// The last instruction may have written $0, and code outside the loop reads the registers
	// directly.
	r[0] = 0;
#undef SYNC
#undef LOAD_FETCH
#undef RELOAD
#undef F_ERET
#undef F_BRANCH
#undef F_BRANCH_LIKELY
#undef F_RAISE
#undef F_LOAD
#undef F_STORE
#undef BRS
#undef BRT
#undef BRD
#undef BEA
#undef B_NEXT
#undef B_BAIL
#undef B_ALU
#undef B_BRANCH
#undef B_BRANCH_LIKELY
#undef B_LOAD
#undef B_STORE
#undef B_SLOW
#undef B_IO
#undef B_AFTER_INSN
#undef B_GO_ON
#undef B_RAISE_END
}

bool Cpu::mode64_refused(const Decoded *d)
{
	// An unusable coprocessor is reported before the missing 64-bit mode.
	if ((d->op == OP_DMFC0 || d->op == OP_DMTC0) && !cp0_usable()) {
		unusable(0);
		return true;
	}
	if ((d->op == OP_DMFC1 || d->op == OP_DMTC1) && !(status_ & ST_CU1)) {
		unusable(1);
		return true;
	}
	// User mode depends on UX and supervisor mode on SX. Kernel mode does not come here, as
	// execute() calls this only when checks64 is set.
	if (!(status_ & (mode_ == 2 ? ST_UX : ST_SX))) {
		reserved();
		return true;
	}
	return false;
}

// One instruction with the state in the members (cur_pc_, in_ds_, pc_/npc_ already
// stepped, the instruction counted): the operations the fast loop leaves to it.
void Cpu::slow_op(const Decoded *d)
{
	switch (d->op) {
	case OP_DSLLV: RD = RT << (RS & 63); break;
	case OP_DSRLV: RD = RT >> (RS & 63); break;
	case OP_DSRAV: RD = (uint64_t)((int64_t)RT >> (RS & 63)); break;
	case OP_DIV: {
		int32_t a = (int32_t)RS, b = (int32_t)RT;
		// Division by zero raises nothing: it leaves the dividend in hi and -1 or 1 in lo, by the
		// dividend's sign. Handling it here also avoids dividing by zero on the host.
		if (b == 0) {
			lo = a >= 0 ? ~0ull : 1;
			hi = S32(a);
		} else if (a == INT32_MIN && b == -1) {
			// The one quotient that does not fit; in C++ this division would be undefined.
			lo = S32(a);
			hi = 0;
		} else {
			lo = S32(a / b);
			hi = S32(a % b);
		}
		break;
	}
	case OP_DIVU: {
		uint32_t a = (uint32_t)RS, b = (uint32_t)RT;
		if (b == 0) {
			lo = ~0ull;
			hi = S32(a);
		} else {
			lo = S32(a / b);
			hi = S32(a % b);
		}
		break;
	}
	case OP_DMULT: {
		__int128 p = (__int128)(int64_t)RS * (int64_t)RT;
		lo = (uint64_t)p;
		// Shifted as an unsigned value, so the upper half is taken bit for bit.
		hi = (uint64_t)((unsigned __int128)p >> 64);
		break;
	}
	case OP_DMULTU: {
		unsigned __int128 p = (unsigned __int128)RS * RT;
		lo = (uint64_t)p;
		hi = (uint64_t)(p >> 64);
		break;
	}
	case OP_DDIV: {
		int64_t a = (int64_t)RS, b = (int64_t)RT;
		// The same rules as in OP_DIV, at 64 bits.
		if (b == 0) {
			lo = a >= 0 ? ~0ull : 1;
			hi = (uint64_t)a;
		} else if (a == INT64_MIN && b == -1) {
			lo = (uint64_t)a;
			hi = 0;
		} else {
			lo = (uint64_t)(a / b);
			hi = (uint64_t)(a % b);
		}
		break;
	}
	case OP_DDIVU: {
		uint64_t a = RS, b = RT;
		if (b == 0) {
			lo = ~0ull;
			hi = a;
		} else {
			lo = a / b;
			hi = a % b;
		}
		break;
	}
	case OP_DADD: {
		int64_t res;
		if (__builtin_add_overflow((int64_t)RS, (int64_t)RT, &res))
			exception(EXC_OV);
		else
			RD = (uint64_t)res;
		break;
	}
	case OP_DSUB: {
		int64_t res;
		if (__builtin_sub_overflow((int64_t)RS, (int64_t)RT, &res))
			exception(EXC_OV);
		else
			RD = (uint64_t)res;
		break;
	}
	case OP_TGE: TRAP((int64_t)RS >= (int64_t)RT); break;
	case OP_TGEU: TRAP(RS >= RT); break;
	case OP_TLT: TRAP((int64_t)RS < (int64_t)RT); break;
	case OP_TLTU: TRAP(RS < RT); break;
	case OP_TEQ: TRAP(RS == RT); break;
	case OP_TNE: TRAP(RS != RT); break;
	case OP_MOVCI:
		if (cu1_unusable())
			break;
		// The upper bits of the rt field number the condition and bit 0 is the value wanted: 5
		// moves when condition 1 is true.
		if (fcc(d->rt >> 2) == (d->rt & 1))
			RD = RS;
		break;

	case OP_TGEI: TRAP((int64_t)RS >= (int64_t)d->imm); break;
	case OP_TGEIU: TRAP(RS >= (uint64_t)(int64_t)d->imm); break;
	case OP_TLTI: TRAP((int64_t)RS < (int64_t)d->imm); break;
	case OP_TLTIU: TRAP(RS < (uint64_t)(int64_t)d->imm); break;
	case OP_TEQI: TRAP((int64_t)RS == (int64_t)d->imm); break;
	case OP_TNEI: TRAP((int64_t)RS != (int64_t)d->imm); break;
	// The link is written even when the branch is not taken and its slot is skipped.
	case OP_BLTZALL: { bool c = (int64_t)RS < 0; r[31] = S32(cur_pc_ + 8); BRANCH_LIKELY(c); break; }
	case OP_BGEZALL: { bool c = (int64_t)RS >= 0; r[31] = S32(cur_pc_ + 8); BRANCH_LIKELY(c); break; }

	case OP_DADDI: {
		int64_t res;
		if (__builtin_add_overflow((int64_t)RS, (int64_t)d->imm, &res))
			exception(EXC_OV);
		else
			RT = (uint64_t)res;
		break;
	}

	case OP_LL: {
		uint32_t va = EA, v;
		uint64_t pa;
		// An ordinary load comes first, so a fault leaves the register and the link as they were.
		if (!load(va, v))
			break;
		RT = S32(v);
		if (translate(va, ACC_LOAD, pa)) {
			// Translated again only to learn the physical address, which is kept without its low
			// four bits: 0x1234560 is stored as 0x123456.
			lladdr_ = (uint32_t)(pa >> 4);
			llbit_ = true;
		}
		break;
	}
	case OP_LLD: {
		uint32_t va = EA;
		uint64_t v, pa;
		if (!load(va, v))
			break;
		RT = v;
		if (translate(va, ACC_LOAD, pa)) {
			lladdr_ = (uint32_t)(pa >> 4);
			llbit_ = true;
		}
		break;
	}
	case OP_LWL: {
		uint32_t va = EA, w;
		if (!load_part(va, w))
			break;
		// With va & 3 equal to 1, sh is 16: the unit's two low bytes go to the register's upper
		// half and its lower half stays. With 3 the whole register is replaced.
		unsigned sh = 8 * (3 - (va & 3));
		uint32_t keep = sh ? (uint32_t)((1ull << sh) - 1) : 0;
		RT = S32(((uint32_t)RT & keep) | (w << sh));
		break;
	}
	case OP_LWR: {
		uint32_t va = EA, w;
		if (!load_part(va, w))
			break;
		// The other half of an unaligned load. To read from 0x1001, LWR there shifts right by 8
		// and fills the low three bytes; LWL at 0x1004 shifts left by 24 and fills the top one.
		unsigned sh = 8 * (va & 3);
		uint32_t keep = ~(uint32_t)(0xffffffffull >> sh);
		RT = S32(((uint32_t)RT & keep) | (w >> sh));
		break;
	}
	case OP_LDL: {
		uint32_t va = EA;
		uint64_t w;
		if (!load_part(va, w))
			break;
		// LWL at 64 bits: offset 1 shifts left by 48 and keeps the low 48 bits of the register.
		unsigned sh = 8 * (7 - (va & 7));
		uint64_t keep = sh ? ((1ull << sh) - 1) : 0;
		RT = (RT & keep) | (w << sh);
		break;
	}
	case OP_LDR: {
		uint32_t va = EA;
		uint64_t w;
		if (!load_part(va, w))
			break;
		unsigned sh = 8 * (va & 7);
		uint64_t keep = sh ? ~(~0ull >> sh) : 0;
		RT = (RT & keep) | (w >> sh);
		break;
	}
	case OP_SC:
	case OP_SCD: {
		uint32_t va = EA;
		unsigned size = d->op == OP_SC ? 4 : 8;
		// Alignment is tested before the link, so a misaligned address faults even when the store
		// would not be made.
		if (va & (size - 1)) {
			address_error(va, true);
			break;
		}
		// The link is gone: report 0 and leave memory alone.
		if (!llbit_) {
			RT = 0;
			break;
		}
		bool ok = size == 4 ? store(va, (uint32_t)RT) : store(va, (uint64_t)RT);
		// Set only after the store went through. If it faults, the register still holds the data
		// for the restart.
		if (ok)
			RT = 1;
		break;
	}
	case OP_SWL: {
		uint32_t va = EA;
		// keep names the bytes of memory that stay. With va & 3 equal to 1, sh is 16: the
		// register's upper half goes into the two low bytes and keep is 0xffff0000.
		unsigned sh = 8 * (3 - (va & 3));
		uint32_t keep = sh ? ~(uint32_t)(0xffffffffull >> sh) : 0;
		store_merge<uint32_t>(va, keep, (uint32_t)RT >> sh);
		break;
	}
	case OP_SWR: {
		uint32_t va = EA;
		// The counterpart: offset 1 shifts the register left by 8 and keeps the unit's lowest
		// byte.
		unsigned sh = 8 * (va & 3);
		uint32_t keep = sh ? (uint32_t)((1ull << sh) - 1) : 0;
		store_merge<uint32_t>(va, keep, (uint32_t)RT << sh);
		break;
	}
	case OP_SDL: {
		uint32_t va = EA;
		unsigned sh = 8 * (7 - (va & 7));
		uint64_t keep = sh ? ~(~0ull >> sh) : 0;
		store_merge<uint64_t>(va, keep, RT >> sh);
		break;
	}
	case OP_SDR: {
		uint32_t va = EA;
		unsigned sh = 8 * (va & 7);
		uint64_t keep = sh ? ((1ull << sh) - 1) : 0;
		store_merge<uint64_t>(va, keep, RT << sh);
		break;
	}

	case OP_LWC1: {
		// Tested before the address is used, so an unusable FPU leads to no memory access and no
		// address fault.
		if (fpu_unusable())
			break;
		uint32_t v;
		if (load(EA, v))
			set_fpr_word(d->rt, v);
		break;
	}
	case OP_LDC1: {
		if (fpu_unusable())
			break;
		uint64_t v;
		if (load(EA, v))
			fpr_double(d->rt) = v;
		break;
	}
	case OP_SWC1:
		if (fpu_unusable())
			break;
		store(EA, fpr_word(d->rt));
		break;
	case OP_SDC1:
		if (fpu_unusable())
			break;
		store(EA, fpr_double(d->rt));
		break;

	case OP_MFC0:
		if (!cp0_usable()) { unusable(0); break; }
		RT = S32(cp0_read(d->rd));
		break;
	case OP_DMFC0:
		if (!cp0_usable()) { unusable(0); break; }
		RT = cp0_read(d->rd);
		break;
	case OP_MTC0:
		if (!cp0_usable()) { unusable(0); break; }
		// MTC0 hands over the low 32 bits sign-extended; DMTC0 below passes all 64.
		cp0_write(d->rd, S32(RT));
		break;
	case OP_DMTC0:
		if (!cp0_usable()) { unusable(0); break; }
		cp0_write(d->rd, RT);
		break;
	case OP_TLBR: {
		if (!cp0_usable()) { unusable(0); break; }
		const TlbEntry &e = tlb.entry((index_ & 0x3f) % Tlb::SIZE);
		// The TLB holds one global flag per entry, and reading shows it in both halves.
		uint32_t g = e.global ? ENTRYLO_G : 0;
		pagemask_ = e.mask;
		entrylo0_ = e.lo0 | g;
		entrylo1_ = e.lo1 | g;
		// EntryHi takes the entry's ASID here, so cached translations are dropped just as for a
		// write to EntryHi.
		if ((uint8_t)e.hi != (uint8_t)entryhi_)
			flush_utlb();
		entryhi_ = e.hi;
		break;
	}
	case OP_TLBWI:
		if (!cp0_usable()) { unusable(0); break; }
		tlb_write(index_ & 0x3f);
		break;
	case OP_TLBWR:
		if (!cp0_usable()) { unusable(0); break; }
		tlb_write(random());
		break;
	case OP_TLBP: {
		if (!cp0_usable()) { unusable(0); break; }
		int i = tlb.match(entryhi_, (uint8_t)entryhi_);
		// A miss sets bit 31 and leaves the old index in the low bits; a hit replaces the
		// register, which clears that bit.
		index_ = i < 0 ? (0x80000000u | (index_ & 0x3f)) : (uint32_t)i;
		break;
	}
	case OP_ERET:
		if (!cp0_usable()) { unusable(0); break; }
		// ERL has priority: a return from the error level leaves EXL as it is, so a second ERET
		// may follow.
		if (status_ & ST_ERL) {
			status_ &= ~ST_ERL;
			jump((uint32_t)errorepc_);
		} else {
			status_ &= ~ST_EXL;
			jump((uint32_t)epc_);
		}
		// A store-conditional that was interrupted must fail after the return, as the handler may
		// have changed the location.
		llbit_ = false;
		update_mode();
		// Interrupts may be enabled again by this return; ending the batch takes one before the
		// next instruction.
		if (interrupt_pending())
			end_batch();
		break;
	case OP_COP0_BAD:
		if (!cp0_usable())
			unusable(0);
		else
			reserved();
		break;

	case OP_MFC1:
		if (fpu_unusable())
			break;
		RT = S32(fpr_word(d->rd));
		break;
	case OP_DMFC1:
		if (fpu_unusable())
			break;
		RT = fpr_double(d->rd);
		break;
	case OP_MTC1:
		if (fpu_unusable())
			break;
		set_fpr_word(d->rd, (uint32_t)RT);
		break;
	case OP_DMTC1:
		if (fpu_unusable())
			break;
		fpr_double(d->rd) = RT;
		break;
	case OP_CFC1:
		if (cu1_unusable())
			break;
		// Without an FPU the identification register reads as zero, which is how software can
		// tell.
		if (!cfg_.fpu)
			RT = 0;
		else if (d->rd == 0)
			RT = S32(cfg_.fcr0);
		else if (d->rd == 31)
			RT = S32(fcr31_);
		else
			RT = 0;
		break;
	case OP_CTC1:
		if (cu1_unusable())
			break;
		ctc1(d->rd, (uint32_t)RT);
		break;
	case OP_BC1: {
		if (fpu_unusable())
			break;
		// The rt field again: the condition number from bit 2 up, bit 1 for the likely form and
		// bit 0 for the value that branches.
		bool c = fcc(d->rt >> 2) == (d->rt & 1);
		if (d->rt & 2)
			BRANCH_LIKELY(c);
		else
			BRANCH(c);
		break;
	}
	case OP_FPU_ARITH:
		if (fpu_unusable())
			break;
		fpu_arith(d->raw);
		break;
	case OP_COP1X_ARITH:
		if (fpu_unusable())
			break;
		fpu_arith_x(d->raw);
		break;
	case OP_LWXC1: {
		if (fpu_unusable())
			break;
		uint32_t v;
		// The indexed forms add two registers and have no immediate; loads name their target in
		// the sa field and stores their source in rd.
		if (load((uint32_t)(RS + RT), v))
			set_fpr_word(d->sa, v);
		break;
	}
	case OP_LDXC1: {
		if (fpu_unusable())
			break;
		uint64_t v;
		if (load((uint32_t)(RS + RT), v))
			fpr_double(d->sa) = v;
		break;
	}
	case OP_SWXC1:
		if (fpu_unusable())
			break;
		store((uint32_t)(RS + RT), fpr_word(d->rd));
		break;
	case OP_SDXC1:
		if (fpu_unusable())
			break;
		store((uint32_t)(RS + RT), fpr_double(d->rd));
		break;
	case OP_PREFX:
		if (cu1_unusable())
			break;
		break;

	case OP_COP2:
		// There is no coprocessor 2: enabled or not, the instruction ends in an exception, and CU2
		// only decides which.
		if (!(status_ & ST_CU2))
			unusable(2);
		else
			reserved();
		break;
	case OP_RI:
	default:
		reserved();
		break;
	}
	// Some cases above may have written $0.
	r[0] = 0;
}

void Cpu::dump(FILE *out, const std::function<std::string(uint32_t)> &sym) const
{
	// Without a symbol function, or when it knows no name, the address is printed alone.
	auto name = [&](uint32_t a) {
		std::string s = sym ? sym(a) : std::string();
		return s.empty() ? s : " <" + s + ">";
	};
	// This is the instruction last begun, not the next one to run.
	std::fprintf(out, "pc       %08x%s\n", cur_pc_, name(cur_pc_).c_str());
	std::fprintf(out, "ra       %08x%s\n", (uint32_t)r[31], name((uint32_t)r[31]).c_str());
	for (int i = 0; i < 32; i += 4)
		std::fprintf(out, "%-4s %016llx  %-4s %016llx  %-4s %016llx  %-4s %016llx\n",
			     reg_names[i], (unsigned long long)r[i], reg_names[i + 1],
			     (unsigned long long)r[i + 1], reg_names[i + 2],
			     (unsigned long long)r[i + 2], reg_names[i + 3],
			     (unsigned long long)r[i + 3]);
	std::fprintf(out, "hi %016llx  lo %016llx\n", (unsigned long long)hi,
		     (unsigned long long)lo);
	// Read through cause(), so the dump shows the interrupt lines as they are now.
	uint32_t c = cause();
	std::fprintf(out, "status %08x  cause %08x (%s%s)  epc %08x%s\n", status_, c,
		     exc_name((c >> 2) & 31), (c & CAUSE_BD) ? ", in delay slot" : "",
		     (uint32_t)epc_, name((uint32_t)epc_).c_str());
	std::fprintf(out, "badvaddr %08x  entryhi %08x  count %08x  compare %08x\n",
		     (uint32_t)badvaddr_, (uint32_t)entryhi_, count(), compare_);
	std::fprintf(out, "instructions %llu\n", (unsigned long long)instret_);
}

} // namespace sim
