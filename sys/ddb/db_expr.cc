// The debugger's expressions: 32-bit arithmetic with wrap-around, as on the board.
#include "ddb/ddb.h"
#include "kern/systm.h"

// Evaluates an expression by recursive descent while reading it. From loosest to tightest the
// levels are shift, add, multiply, unary and term, and binary operators of one level group from
// the left, so 1+2*3 is 7. A function returns false when no operand starts at the current token,
// which has been pushed back, so callers can treat an expression as optional; an error later on
// goes to db_error.
KERNEL_BEGIN

namespace {

constexpr db_sval_t kIntMin = -2147483647 - 1;

bool db_unary(db_sval_t *valuep);

/* An identifier that names no symbol is a number in the default radix, if it can be. */
db_sval_t
db_ident_number(const char *s)
{
	// Covers numbers that begin with a letter: in radix 16 "ff" reaches the parser as an
	// identifier and yields 255 unless a symbol has that name. Excess digits drop off the top.
	uint32_t r = static_cast<uint32_t>(db_radix), v = 0;
	for (const char *p = s; *p != '\0'; p++) {
		uint32_t d;
		if (*p >= '0' && *p <= '9')
			d = static_cast<uint32_t>(*p - '0');
		else if (r == 16 && *p >= 'a' && *p <= 'f')
			d = static_cast<uint32_t>(*p - 'a' + 10);
		else if (r == 16 && *p >= 'A' && *p <= 'F')
			d = static_cast<uint32_t>(*p - 'A' + 10);
		else
			db_error("Symbol not found\n");
		v = v * r + d;
	}
	return static_cast<db_sval_t>(v);
}

bool
db_term(db_sval_t *valuep)
{
	int t = db_read_token();
	switch (t) {
	case tIDENT:
		if (!db_value_of_name(db_tok_string, valuep))
			*valuep = db_ident_number(db_tok_string);
		return true;
	case tNUMBER:
		*valuep = db_tok_number;
		return true;
	case tDOT:
		*valuep = static_cast<db_sval_t>(db_dot);
		return true;
	case tDOTDOT:
		*valuep = static_cast<db_sval_t>(db_prev);
		return true;
	// As an operand '+' is db_next, while between operands it adds, so "++4" is db_next + 4.
	case tPLUS:
		*valuep = static_cast<db_sval_t>(db_next);
		return true;
	case tDITTO:
		*valuep = static_cast<db_sval_t>(db_last_addr);
		return true;
	case tDOLLAR:
		if (!db_get_variable(valuep))
			db_error("Unknown variable\n");
		return true;
	case tLPAREN:
		if (!db_expression(valuep) || db_read_token() != tRPAREN)
			db_error("Syntax error\n");
		return true;
	}
	db_unread_token(t);
	return false;
}

bool
db_unary(db_sval_t *valuep)
{
	int t = db_read_token();
	if (t == tMINUS) {
		if (!db_unary(valuep))
			db_error("Syntax error\n");
		*valuep = static_cast<db_sval_t>(0u - static_cast<uint32_t>(*valuep));
		return true;
	}
	// Loads a 4-byte word and binds tighter than '+': "*1000+4" adds 4 to the word at 1000.
	if (t == tSTAR) {
		if (!db_unary(valuep))
			db_error("Syntax error\n");
		*valuep = db_get_value(static_cast<db_addr_t>(*valuep), 4, false);
		return true;
	}
	db_unread_token(t);
	return db_term(valuep);
}

bool
db_mult_expr(db_sval_t *valuep)
{
	db_sval_t lhs, rhs;
	if (!db_unary(&lhs))
		return false;
	int t = db_read_token();
	while (t == tSTAR || t == tSLASH || t == tPCT || t == tHASH) {
		// The right operand is a term, so a sign or dereference there needs parentheses, as in
		// 2*(-3).
		if (!db_term(&rhs))
			db_error("Syntax error\n");
		if (t == tSTAR) {
			lhs = static_cast<db_sval_t>(static_cast<uint32_t>(lhs) * static_cast<uint32_t>(rhs));
		} else {
			if (rhs == 0)
				db_error("Divide by 0\n");
			// The one quotient that does not fit wraps, as the board's divide does.
			bool wraps = lhs == kIntMin && rhs == -1;
			if (t == tSLASH) {
				lhs = wraps ? kIntMin : lhs / rhs;
			} else if (t == tPCT) {
				lhs = wraps ? 0 : lhs % rhs;
			} else {
				// '#' rounds lhs up to a multiple of rhs: in hex, 1001#1000 gives sum 2000, q 2
				// and result 2000. The dividend here is sum, so the overflow test cannot reuse
				// wraps.
				db_sval_t sum = static_cast<db_sval_t>(static_cast<uint32_t>(lhs) +
				    static_cast<uint32_t>(rhs) - 1u);
				db_sval_t q = (sum == kIntMin && rhs == -1) ? kIntMin : sum / rhs;
				lhs = static_cast<db_sval_t>(static_cast<uint32_t>(rhs) * static_cast<uint32_t>(q));
			}
		}
		t = db_read_token();
	}
	db_unread_token(t);
	*valuep = lhs;
	return true;
}

bool
db_add_expr(db_sval_t *valuep)
{
	db_sval_t lhs, rhs;
	if (!db_mult_expr(&lhs))
		return false;
	int t = db_read_token();
	while (t == tPLUS || t == tMINUS) {
		if (!db_mult_expr(&rhs))
			db_error("Syntax error\n");
		uint32_t l = static_cast<uint32_t>(lhs), r = static_cast<uint32_t>(rhs);
		lhs = static_cast<db_sval_t>(t == tPLUS ? l + r : l - r);
		t = db_read_token();
	}
	db_unread_token(t);
	*valuep = lhs;
	return true;
}

bool
db_shift_expr(db_sval_t *valuep)
{
	db_sval_t lhs, rhs;
	if (!db_add_expr(&lhs))
		return false;
	int t = db_read_token();
	while (t == tSHIFT_L || t == tSHIFT_R) {
		if (!db_add_expr(&rhs))
			db_error("Syntax error\n");
		if (rhs < 0)
			db_error("Negative shift amount\n");
		// The amount is taken modulo 32, since a C++ shift by the full width is undefined: in hex,
		// 1<<24 shifts by 36 % 32 = 4 and gives 10. The right shift works on an unsigned value, so
		// it fills with zeros.
		uint32_t l = static_cast<uint32_t>(lhs), n = static_cast<uint32_t>(rhs) % 32;
		lhs = static_cast<db_sval_t>(t == tSHIFT_L ? l << n : l >> n);
		t = db_read_token();
	}
	db_unread_token(t);
	*valuep = lhs;
	return true;
}

} // namespace

bool
db_expression(db_sval_t *valuep)
{
	return db_shift_expr(valuep);
}

KERNEL_END
