/*
 * Lets the debugger's commands and expressions run as plain host calls, against fake state that a
 * test sets up. A test fills memory(), procs(), times() and cp0(); the vx functions below read
 * them when the debugger asks, and log its requests in signals(), calls() and protects().
 * session() and eval() hand text to the debugger's own parser and catch the DbError that db_error
 * throws. The containers are function-local statics that nothing here empties, so what one test
 * leaves is still there for the next until a test clears it.
 */
#include "ddb_world.h"

#include "machine/host.h"

#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "ddb/ddb.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "ddb/db_printers.h"
#include "kern/evcnt.h"
#include "kern/pool.h"
#include "uvm/uvm_map.h"
#include "machine/pmap.h"
#include "machine/frame.h"
#include "machine/trap.h"
#include "kern/resource.h"
#include "uvm/uvm_pmap.h"

namespace ddbtest {

// Keyed by single byte, so an address that was never set differs from one holding zero:
// db_mem_load and db_mem_store fault on a missing key.
std::map<uint32_t, uint8_t> &
memory()
{
	static std::map<uint32_t, uint8_t> m;
	return m;
}

// Lowest byte first: 0x11223344 at 0x100 leaves 44 33 22 11. Missing bytes are created, so this
// also maps memory, which db_mem_store refuses to do.
void
poke32(uint32_t addr, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		memory()[addr + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A missing byte makes at() throw std::out_of_range, not DbError, so session() and eval() do not
// catch it.
uint32_t
peek32(uint32_t addr)
{
	uint32_t v = 0;
	for (int i = 3; i >= 0; i--)
		v = v << 8 | memory().at(addr + i);
	return v;
}

std::vector<std::pair<int, struct vx::proc *>> &
procs()
{
	static std::vector<std::pair<int, struct vx::proc *>> p;
	return p;
}

std::vector<Signal> &
signals()
{
	static std::vector<Signal> s;
	return s;
}

// Holds the flags of the last p_find that found its process; a failed search leaves the old value.
unsigned &
find_flags()
{
	static unsigned f;
	return f;
}

std::vector<Call> &
calls()
{
	static std::vector<Call> c;
	return c;
}

std::vector<Protect> &
protects()
{
	static std::vector<Protect> v;
	return v;
}

std::map<struct vx::proc *, std::pair<long, long>> &
times()
{
	static std::map<struct vx::proc *, std::pair<long, long>> t;
	return t;
}

std::map<int, uint64_t> &
cp0()
{
	static std::map<int, uint64_t> c;
	return c;
}

std::string
session(const std::vector<std::string> &lines)
{
	vxhost::console_clear();
	for (const std::string &l : lines) {
		vx::db_output_line = 0;
		vx::db_set_line(l.c_str());
		// An error ends its own line and no more: the lines after it still run, and the text
		// db_error printed stays in the console output.
		try {
			vx::db_command(vx::db_main_commands);
		} catch (const DbError &) {
		}
		// The loop's own step before the next prompt.
		if (vx::db_print_position() != 0)
			vx::db_printf("\n");
	}
	return vxhost::console();
}

ExprResult
eval(const std::string &line)
{
	vx::db_set_line(line.c_str());
	vx::db_sval_t v = 0;
	try {
		if (!vx::db_expression(&v))
			return {false, 0, "(none)"};
	} catch (const DbError &e) {
		return {false, 0, e.msg};
	}
	// The value is cut to 32 bits, so -1 comes back as 0xffffffff.
	return {true, static_cast<uint32_t>(v), ""};
}

} // namespace ddbtest

namespace vx {

int hardclock_ticks;	/* the callout listing's clock */
pt_entry_t *Sysmap;	/* the kernel page table kvtophys reads (the tests' own) */
u_int Sysmapsize;
struct prochd sched_qs[RUNQUE_NQS];	/* the run queues show sched_qs reads */
volatile uint32_t sched_whichqs;
struct mips_label *db_recover;	/* db_error here throws instead of jumping */
int mips_has_llsc = 1;

// A narrow read keeps the low half: 0x100000002 reads as 2. A register the test never set reads as
// zero.
uint64_t
db_cp0_read(int reg, bool wide)
{
	uint64_t v = ddbtest::cp0()[reg];
	return wide ? v : static_cast<uint32_t>(v);
}

// Must not return: db_mem_load would go on to use the end iterator. The lexer is flushed before
// the throw, so nothing of the failed line is left for the next command.
void
db_error(const char *msg)
{
	if (msg != nullptr)
		db_printf("%s", msg);
	db_flush_lex();
	throw ddbtest::DbError{msg ? msg : ""};
}

uint32_t
db_mem_load(db_addr_t addr, int size)
{
	uint32_t v = 0;
	for (int i = size - 1; i >= 0; i--) {
		auto it = ddbtest::memory().find(addr + i);
		if (it == ddbtest::memory().end())
			db_error("invalid address.\n");
		v = v << 8 | it->second;
	}
	return v;
}

void
db_mem_store(db_addr_t addr, int size, uint32_t value)
{
	// Checks the whole range before writing, so a store that runs into a missing byte changes
	// nothing.
	for (int i = 0; i < size; i++)
		if (ddbtest::memory().find(addr + i) == ddbtest::memory().end())
			db_error("invalid address.\n");
	for (int i = 0; i < size; i++)
		ddbtest::memory()[addr + i] = static_cast<uint8_t>(value >> (8 * i));
}

void db_mem_sync_icache(db_addr_t, size_t) {}

ListHead<proc> allproc, zombproc;
const struct proclist_desc proclists[] = {{&allproc}, {&zombproc}, {nullptr}};

void
pmap_protect(struct pmap *, vaddr_t sva, vaddr_t eva, int prot)
{
	ddbtest::protects().push_back({static_cast<uint32_t>(sva), static_cast<uint32_t>(eva), prot});
}

// Splits microseconds into seconds and remainder: 2500000 gives 2 s and 500000 us. A process with
// no entry gets zero times, and ip may be null.
void
calcru(struct proc *p, struct timeval *up, struct timeval *sp, struct timeval *ip)
{
	auto t = ddbtest::times()[p];
	up->tv_sec = t.first / 1000000;
	up->tv_usec = t.first % 1000000;
	sp->tv_sec = t.second / 1000000;
	sp->tv_usec = t.second % 1000000;
	if (ip != nullptr)
		ip->tv_sec = ip->tv_usec = 0;
}

/*
 * The branch emulator over the fixture's memory, written from the instruction set's own
 * definition (the kernel's reads real memory): the target of a taken branch or jump, else
 * the instruction after the delay slot.
 */
uint32_t
MachEmulateBranch(struct frame *f, uint32_t pc, uint32_t, int)
{
	uint32_t ins = ddbtest::peek32(pc);
	unsigned op = ins >> 26, rs = (ins >> 21) & 31, rt = (ins >> 16) & 31;
	int32_t s = static_cast<int32_t>(f->f_regs[rs]), t = static_cast<int32_t>(f->f_regs[rt]);
	// The signed 16-bit offset counts words from the delay slot: at pc 0x100, offset 0xffff is -1
	// word, giving 0x104 - 4 = 0x100.
	uint32_t br = pc + 4 + (static_cast<uint32_t>(static_cast<int16_t>(ins & 0xffff)) << 2);
	uint32_t next = pc + 8;
	switch (op) {
	case 0:
		return f->f_regs[rs];				// jr, jalr
	case 1:
		// The low bit of rt tells the two tests apart, and the linking forms (16 and 17) share it.
		return ((rt & 1) ? s >= 0 : s < 0) ? br : next;	// bltz, bgez and friends
	case 2: case 3:
		return ((pc + 4) & 0xf0000000u) | ((ins & 0x03ffffffu) << 2);
	// Opcodes 20 to 23 are the branch-likely forms of 4 to 7, with the same conditions and
	// targets.
	case 4: case 20: return s == t ? br : next;
	case 5: case 21: return s != t ? br : next;
	case 6: case 22: return s <= 0 ? br : next;
	case 7: case 23: return s > 0 ? br : next;
	}
	return next;
}

struct proc *
p_find(pid_t pid, u_int flags)
{
	for (auto &pr : ddbtest::procs())
		if (pr.first == pid) {
			ddbtest::find_flags() = flags;
			return pr.second;
		}
	return nullptr;
}

void
psignal1(struct proc *p, int signo, int lock)
{
	ddbtest::signals().push_back({p, signo, lock});
}

// The record printers of the VM system, the pools and the event counters, as recorders:
// each prints its name, the record's address and what it was asked for.
struct vm_map *kernel_map = reinterpret_cast<struct vm_map *>(0x1000);

namespace {
void
record(db_pr_t pr, const char *name, const void *rec, const char *what)
{
	(*pr)("%s %lx %s\n", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(rec)), what);
}
}

void uvm_map_printit(struct vm_map *m, boolean_t full, db_pr_t pr) { record(pr, "map", m, full ? "full" : "short"); }
void uvm_object_printit(struct uvm_object *o, boolean_t full, db_pr_t pr) { record(pr, "object", o, full ? "full" : "short"); }
void uvm_page_printit(struct vm_page *pg, boolean_t full, db_pr_t pr) { record(pr, "page", pg, full ? "full" : "short"); }
// uvm_meter.h and kern/sched.h both define loadavg: the one declaration needed, here.
void uvmexp_print(db_pr_t pr);
void uvmexp_print(db_pr_t pr) { record(pr, "uvmexp", nullptr, "-"); }
void event_print(int full, db_pr_t pr) { record(pr, "event", nullptr, full ? "full" : "short"); }
void db_show_arptab(db_pr_t pr) { record(pr, "arptab", nullptr, "-"); }
// An empty modifier prints as "-", so the line still has its three fields.
void pool_printit(struct pool *pp, const char *modif, db_pr_t pr) { record(pr, "pool", pp, modif[0] ? modif : "-"); }

uint32_t
db_call_function(db_addr_t fn, const uint32_t args[DB_MAXARGS])
{
	ddbtest::calls().push_back({fn, std::vector<uint32_t>(args, args + DB_MAXARGS)});
	return 0x2a;
}

} // namespace vx
