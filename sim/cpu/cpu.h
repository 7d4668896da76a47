// An R5000-class MIPS CPU (MIPS IV integer instruction set, 64-bit registers) with its
// coprocessor 0, the joint TLB, and the control registers of the floating-point unit.
#ifndef SIM_CPU_CPU_H
#define SIM_CPU_CPU_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cpu/decode.h"
#include "cpu/tlb.h"
#include "dev/device.h"

namespace sim {

// Exception codes (Cause bits 6:2).
enum ExcCode : unsigned {
	EXC_INT = 0, EXC_MOD = 1, EXC_TLBL = 2, EXC_TLBS = 3, EXC_ADEL = 4, EXC_ADES = 5,
	EXC_IBE = 6, EXC_DBE = 7, EXC_SYS = 8, EXC_BP = 9, EXC_RI = 10, EXC_CPU = 11,
	EXC_OV = 12, EXC_TR = 13, EXC_FPE = 15, EXC_MCHECK = 24,
};
const char *exc_name(unsigned code);

// CP0 register numbers.
enum Cp0Reg : unsigned {
	CP0_INDEX = 0, CP0_RANDOM = 1, CP0_ENTRYLO0 = 2, CP0_ENTRYLO1 = 3, CP0_CONTEXT = 4,
	CP0_PAGEMASK = 5, CP0_WIRED = 6, CP0_BADVADDR = 8, CP0_COUNT = 9, CP0_ENTRYHI = 10,
	CP0_COMPARE = 11, CP0_STATUS = 12, CP0_CAUSE = 13, CP0_EPC = 14, CP0_PRID = 15,
	CP0_CONFIG = 16, CP0_LLADDR = 17, CP0_WATCHLO = 18, CP0_WATCHHI = 19,
	CP0_XCONTEXT = 20, CP0_ECC = 26, CP0_CACHEERR = 27, CP0_TAGLO = 28, CP0_TAGHI = 29,
	CP0_ERROREPC = 30,
};

// Status bits.
constexpr uint32_t ST_IE = 0x1, ST_EXL = 0x2, ST_ERL = 0x4, ST_KSU = 0x18, ST_UX = 0x20,
	ST_SX = 0x40, ST_KX = 0x80, ST_IM = 0xff00, ST_DE = 0x10000, ST_TS = 0x200000,
	ST_BEV = 0x400000, ST_FR = 0x4000000, ST_CU0 = 0x10000000, ST_CU1 = 0x20000000,
	ST_CU2 = 0x40000000, ST_CU3 = 0x80000000;
constexpr uint32_t ST_WRITABLE = 0xfe77ffff;
// Cause bits.
constexpr uint32_t CAUSE_BD = 0x80000000, CAUSE_CE = 0x30000000, CAUSE_IP = 0xff00,
	CAUSE_SW = 0x300, CAUSE_EXC = 0x7c;

// Why run() returned.
enum class Stop {
	None,
	Monitor,		// a jump to the firmware's reset entry
	FirmwareException,	// an exception reached the firmware's vectors or stubs
	Limit,			// the instruction limit
	DoubleFault,		// an exception at the vector just entered, before it ran
};

struct CpuConfig {
	uint32_t prid = 0x00002320;	// R5000
	uint32_t config = 0x000206f3;	// 32 KB 2-way I/D, 32-byte lines, no secondary
	bool fpu = true;		// false: the FPU is absent (FCR0 reads 0)
	uint32_t fcr0 = 0x00002320;
};

class Cpu {
public:
	Cpu(Bus &bus, Clock &clock, const CpuConfig &cfg = CpuConfig());
	Cpu(const Cpu &) = delete;
	Cpu &operator=(const Cpu &) = delete;

	// Power-on state: BEV and ERL set, TLB filled with its reset pattern, pc at the reset
	// vector. The firmware stand-in changes what it needs before entering an image.
	void reset();
	// Runs until the bus halts, the CPU stops, or `max_instructions` have executed in
	// total. Returns the reason.
	Stop run(uint64_t max_instructions = UINT64_MAX);
	Stop stop_reason() const { return stop_; }
	// Ends the run from a device or firmware hook.
	void stop(Stop why, int exit_status);
	// Code outside the CPU changed a device (host input, a test): look at its events again.
	void bus_changed()
	{
		++device_event_epoch;
		bus_dirty_ = true;
		end_batch();
	}

	// Architectural state, readable by the firmware stand-in, debug aids and tests.
	uint64_t r[32] = {};
	uint64_t hi = 0, lo = 0;
	uint32_t pc() const { return pc_; }
	void set_pc(uint32_t pc);
	uint64_t instructions() const { return instret_; }
	Tlb tlb;

	uint64_t cp0_read(unsigned reg) const;	// 64-bit view of a CP0 register
	void cp0_write(unsigned reg, uint64_t value);
	uint32_t status() const { return status_; }
	uint32_t cause() const;
	uint32_t fcr31() const { return fcr31_; }
	uint64_t fpr(unsigned i) const { return fpr_[i]; }

	// Called on every exception taken (after EPC/Cause/BadVAddr are set). A hook that
	// writes RAM during a run bumps device_ram_writes, so that pre-decoded code sees it.
	std::function<void(Cpu &, unsigned code)> on_exception;
	// Called for an instruction fetch from the firmware ROM area (physical 0x1fc00000 up):
	// the firmware stand-in ends the run there. Returning false makes it a bus error.
	std::function<bool(Cpu &, uint32_t paddr)> on_firmware_fetch;

	// Register dump for fatal stops; `sym` names an address ("" when unknown).
	void dump(FILE *out, const std::function<std::string(uint32_t)> &sym) const;

private:
	enum Access { ACC_LOAD, ACC_STORE, ACC_FETCH };
	// A translation cached from TLB entry `entry`; it holds while that entry's
	// generation is unchanged (a write of the entry or an ASID change moves it on).
	struct Utlb {
		uint32_t vpage = 0xffffffff;
		uint32_t gen = 0;
		uint64_t pbase = 0;
		uint8_t entry = 0;
		bool dirty = false;
	};

	// A straight-line run of pre-decoded instructions from one physical page: up to a
	// branch and its delay slot, the page end, or an instruction the run leaves to the
	// one-at-a-time loop. It holds while the words it was built from are unchanged.
	struct BlockOp {
		const void *h;		// its handler in execute()
		Decoded d;
		uint32_t off;		// bytes from the block's first instruction
		bool ds;		// in the delay slot of the branch before it
	};
	struct Block {
		uint64_t pa = 0;	// physical address of the first instruction
		unsigned len = 0;	// instructions; 0: the first one runs one at a time
		unsigned nwords = 0;	// max(len, 1)
		bool ds = false;	// the last instruction is a delay slot
		// The CPU's stores into its page and device_ram_writes when the words were
		// last seen as built: while both hold, they still are.
		uint32_t page_stores = 0;
		uint64_t ram_writes = 0;
		std::unique_ptr<uint32_t[]> words;	// max(len, 1) words as built
		std::unique_ptr<BlockOp[]> ops;		// len + 1: the last one ends the block
	};
	struct CodePage {
		uint64_t pa = 0;
		Decoded dec[1024];
		std::unique_ptr<Block> blocks[1024];
	};
	Block *build_block(CodePage *page, const uint32_t *words, unsigned i);

	void execute();
	const Decoded *fetch();
	const Decoded *fetch_slow();
	bool translate(uint32_t va, Access acc, uint64_t &pa);
	bool translate_mapped(uint32_t va, Access acc, uint64_t &pa);
	template <typename T> bool load(uint32_t va, T &v);
	template <typename T> bool load_pa(uint64_t pa, T &v);
	template <typename T> bool store(uint32_t va, T v);
	template <typename T> bool load_part(uint32_t va, T &v);
	template <typename T> bool store_merge(uint32_t va, T keep, T bits);
	bool load_io(uint64_t pa, unsigned size, uint64_t &v, bool fetch);
	bool store_io(uint64_t pa, unsigned size, uint64_t v);
	void io_done();
	void wait_device_cycles();

	void exception(unsigned code, unsigned ce = 0, bool refill = false);
	void address_error(uint32_t va, bool store);
	void tlb_exception(uint32_t va, unsigned code, bool refill);
	void reserved() { exception(EXC_RI); }
	void unusable(unsigned unit) { exception(EXC_CPU, unit); }
	// Coprocessor 1 unusable (Status.CU1 clear), or for all but its control registers
	// absent: the exception is raised and true returned.
	bool cu1_unusable()
	{
		if (status_ & ST_CU1)
			return false;
		unusable(1);
		return true;
	}
	bool fpu_unusable()
	{
		if ((status_ & ST_CU1) && cfg_.fpu)
			return false;
		unusable(1);
		return true;
	}
	bool interrupt_pending() const;

	void update_mode();
	// Back to the page fetched from before (see fetch_slow).
	void swap_fetch()
	{
		std::swap(fetch_vpage_, fetch2_vpage_);
		std::swap(fetch_dpage_, fetch2_dpage_);
		std::swap(fetch_wpage_, fetch2_wpage_);
		std::swap(fetch_cpage_, fetch2_cpage_);
	}
	void flush_fetch()
	{
		fetch_vpage_ = fetch2_vpage_ = 0xffc;
		++fetch_gen_;
	}
	// The TLB or the ASID changed: KSEG0/KSEG1 pages do not go through either.
	void flush_mapped_fetch()
	{
		if ((fetch_vpage_ & 0xc0000000u) != 0x80000000u)
			fetch_vpage_ = 0xffc;
		if ((fetch2_vpage_ & 0xc0000000u) != 0x80000000u)
			fetch2_vpage_ = 0xffc;
		++fetch_gen_;
	}
	void jump(uint32_t pc);		// pc and npc without ending the batch
	void flush_utlb()
	{
		for (uint32_t &g : tlb_gen_)
			g = ++utlb_gen_;
		flush_mapped_fetch();
	}
	bool utlb_hit(const Utlb &u, uint32_t vpage) const
	{
		return u.vpage == vpage && u.gen == tlb_gen_[u.entry];
	}
	// The physical address of a RAM-speed access when a direct path knows it: KSEG0/KSEG1
	// in kernel mode, or a cached translation of a mapped address.
	bool fast_pa(uint32_t va, bool store, uint64_t &pa) const
	{
		if ((va & 0xc0000000u) == 0x80000000u) {
			pa = va & 0x1fffffff;
			return mode_ == 0;
		}
		if (va >= 0x80000000u ? mode_ != 0 : (status_ & ST_ERL) != 0)
			return false;
		const Utlb &u = utlb_[(va >> 12) % UTLB_SIZE];
		if (!utlb_hit(u, va >> 12) || (store && !u.dirty))
			return false;
		pa = u.pbase | (va & 0xfff);
		return true;
	}
	template <typename T> bool fast_load(uint32_t va, T &v) const
	{
		uint64_t pa;
		if ((va & (sizeof(T) - 1)) || !fast_pa(va, false, pa) || pa >= ram_size_)
			return false;
		std::memcpy(&v, ram_ + pa, sizeof(T));
		return true;
	}
	template <typename T> bool fast_store(uint32_t va, T v)
	{
		uint64_t pa;
		if ((va & (sizeof(T) - 1)) || !fast_pa(va, true, pa) || pa >= ram_size_)
			return false;
		std::memcpy(ram_ + pa, &v, sizeof(T));
		++page_stores_[pa >> 12];
		return true;
	}
	void slow_op(const Decoded *d);
	bool mode64_refused(const Decoded *d);	// raises what a 64-bit operation outside 64-bit mode gets
	void end_batch() { batch_end_ = 0; }
	uint32_t random() const;
	uint32_t count() const { return (uint32_t)(clock_.cycles() / 2) + count_bias_; }
	void schedule_compare();
	void tlb_write(int index);
	bool cp0_usable() const { return kernel_ || (status_ & ST_CU0); }
	bool fcc(unsigned cc) const { return (fcr31_ >> (cc ? 24 + cc : 23)) & 1; }
	uint32_t fpr_word(unsigned n) const;
	void set_fpr_word(unsigned n, uint32_t v);
	uint64_t &fpr_double(unsigned n) { return fpr_[(status_ & ST_FR) ? n : n & ~1u]; }
	void ctc1(unsigned reg, uint32_t v);
	uint64_t fp_read(unsigned fmt, unsigned n);
	void fp_write(unsigned fmt, unsigned n, uint64_t v);
	bool fp_raise(uint32_t exc);
	void fp_finish(uint32_t exc, unsigned fmt, unsigned fd, uint64_t bits);
	void fpu_arith(uint32_t word);		// COP1 arithmetic, compares, conversions
	void fpu_arith_x(uint32_t word);	// COP1X multiply-add forms

	Bus &bus_;
	Clock &clock_;
	CpuConfig cfg_;
	uint8_t *ram_;
	uint64_t ram_size_;

	uint32_t pc_ = 0, npc_ = 4, cur_pc_ = 0;
	bool in_ds_ = false, next_ds_ = false;
	bool kernel_ = true;
	unsigned mode_ = 0;		// 0 kernel, 1 supervisor, 2 user
	bool llbit_ = false;
	uint64_t instret_ = 0;
	uint64_t batch_end_ = 0;
	uint64_t bus_next_ = UINT64_MAX;	// the bus's next event, valid unless bus_dirty_
	bool bus_dirty_ = true;
	uint64_t limit_ = UINT64_MAX;
	uint64_t wait_ns_ = 0, wait_cycles_ = 0;	// the last device wait converted
	Stop stop_ = Stop::None;
	uint64_t exc_instret_ = UINT64_MAX;
	uint32_t exc_vector_ = 0;

	// CP0
	uint32_t index_ = 0, pagemask_ = 0, wired_ = 0, status_ = 0, cause_ = 0;
	uint64_t entrylo0_ = 0, entrylo1_ = 0, context_ = 0, badvaddr_ = 0, entryhi_ = 0;
	uint64_t epc_ = 0, xcontext_ = 0, errorepc_ = 0;
	uint32_t compare_ = 0, config_ = 0, lladdr_ = 0, ecc_ = 0, taglo_ = 0, taghi_ = 0;
	uint32_t count_bias_ = 0;
	uint64_t random_base_ = 0;
	bool timer_ip_ = false;
	uint64_t compare_cycle_ = UINT64_MAX;

	// FPU
	uint64_t fpr_[32] = {};
	uint32_t fcr31_ = 0;

	// Decoded instructions per physical RAM page, and the page being fetched from.
	std::vector<std::unique_ptr<CodePage>> dpages_;
	std::vector<uint32_t> page_stores_;	// the CPU's stores per physical RAM page
	uint32_t fetch_vpage_ = 0xffc;
	Decoded *fetch_dpage_ = nullptr;
	const uint32_t *fetch_wpage_ = nullptr;
	CodePage *fetch_cpage_ = nullptr;
	uint32_t fetch2_vpage_ = 0xffc;
	Decoded *fetch2_dpage_ = nullptr;
	const uint32_t *fetch2_wpage_ = nullptr;
	CodePage *fetch2_cpage_ = nullptr;
	static const void *const *block_handlers_;	// per Op; set by the first execute()
	// The blocks last run at a pc, while the translation of fetches is unchanged (every
	// flush of the fetch pages moves fetch_gen_ on).
	struct BlockAt {
		uint32_t pc = 1;	// never a fetched pc
		uint32_t gen = 0;
		Block *b = nullptr;
	};
	static constexpr unsigned BLOCKS_AT = 1024;
	BlockAt blocks_at_[BLOCKS_AT];
	uint32_t fetch_gen_ = 1;
	unsigned regime_ = 0;		// mode_ | 4 with ERL: what the fetch page was translated for

	static constexpr unsigned UTLB_SIZE = 256;
	Utlb utlb_[UTLB_SIZE];
	uint32_t tlb_gen_[Tlb::SIZE] = {};
	uint32_t utlb_gen_ = 1;
};

} // namespace sim

#endif
