// The debugger's host fixture: fake memory at board addresses behind the back end's one
// load/store pair, db_error as an exception, and the scripted console.
#ifndef _TESTS_HOST_DDB_DDB_WORLD_H_
#define _TESTS_HOST_DDB_DDB_WORLD_H_

#include <cstdint>
#include <map>
#include <string>

namespace ddbtest {

/* Thrown by db_error in place of the jump to the command loop. */
struct DbError {
	std::string msg;
};

/* Bytes at board addresses; an address not present faults ("invalid address."). */
std::map<uint32_t, uint8_t> &memory();
void poke32(uint32_t addr, uint32_t v);
uint32_t peek32(uint32_t addr);

/* Evaluates one expression line: the value, or the error text. */
struct ExprResult {
	bool ok;
	uint32_t value;
	std::string error;
};
ExprResult eval(const std::string &line);

} // namespace ddbtest

#endif
