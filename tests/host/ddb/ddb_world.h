// The debugger's host fixture: fake memory at board addresses behind the back end's one
// load/store pair, db_error as an exception, and the scripted console.
#ifndef _TESTS_HOST_DDB_DDB_WORLD_H_
#define _TESTS_HOST_DDB_DDB_WORLD_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vx {
struct proc;
}

namespace ddbtest {

/* Thrown by db_error in place of the jump to the command loop. */
struct DbError {
	std::string msg;
};

/* Bytes at board addresses; an address not present faults ("invalid address."). */
std::map<uint32_t, uint8_t> &memory();
void poke32(uint32_t addr, uint32_t v);
uint32_t peek32(uint32_t addr);

/* The functions `call` called, with their ten arguments (each returns 0x2a). */
struct Call {
	uint32_t fn;
	std::vector<uint32_t> args;
};
std::vector<Call> &calls();

/* pmap_protect calls (the watchpoints' arming): start, end, protection. */
struct Protect {
	uint32_t sva, eva;
	int prot;
};
std::vector<Protect> &protects();

/* The times calcru reports per process (user, system), in microseconds. */
std::map<struct vx::proc *, std::pair<long, long>> &times();

/* Coprocessor 0 as the register dump reads it, by register number (64 bits each). */
std::map<int, uint64_t> &cp0();

/* The processes p_find finds, and what the recording psignal1 was asked to post. */
std::vector<std::pair<int, struct vx::proc *>> &procs();
struct Signal {
	struct vx::proc *p;
	int signo;
	int lock;
};
std::vector<Signal> &signals();
unsigned &find_flags();

/* Runs command lines through the main table; the console output. */
std::string session(const std::vector<std::string> &lines);

/* Evaluates one expression line: the value, or the error text. */
struct ExprResult {
	bool ok;
	uint32_t value;
	std::string error;
};
ExprResult eval(const std::string &line);

} // namespace ddbtest

#endif
